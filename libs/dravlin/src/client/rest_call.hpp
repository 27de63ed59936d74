// The shared road of every REST operation: prepare, send once, and turn the reply into a
// body or the operation's failure.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dravlin/client/rest.hpp"

namespace dravlin::mihomo {

struct RestCall {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::optional<std::string> body;
    std::optional<std::chrono::nanoseconds> timeout;
    bool want_body = false;
    // The operation's failure template, filled with the client's description.
    std::function<std::string(const std::string&)> fail_text;
};

struct RestReply {
    std::string body;  // empty unless asked for
    std::string url;
};

// The success body (when asked for), or the operation's error.
// `call` must outlive the wait (a local of the calling coroutine).
boost::asio::awaitable<Result<RestReply>> perform(const Mihomo& state, const RestCall& call);

std::expected<std::string, WrappedError> decode_error_response(const std::string& url,
                                                               std::string_view body);

}  // namespace dravlin::mihomo
