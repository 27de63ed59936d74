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

#include "base/runtime.hpp"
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

// Sends once; the reply's head, whatever its status, or the failure to get one.
boost::asio::awaitable<Result<HttpResponse>> send_call(const Mihomo& state, const RestCall& call);
// The failure of a reply outside 2xx: the core's message, or the call's failure text.
boost::asio::awaitable<Error> failed_reply(HttpResponse response, const RestCall& call);

// The success body (when asked for), or the operation's error.
// `call` must outlive the wait (a local of the calling coroutine).
boost::asio::awaitable<Result<RestReply>> perform(const Mihomo& state, const RestCall& call);

std::expected<std::string, WrappedError> decode_error_response(const std::string& url,
                                                               std::string_view body);

// The client's failure for a 2xx body that is not the expected record.
WrappedError decode_failure(const std::string& url, std::string why);

RestCall make_call(std::string method, std::string path, bool want_body,
                   std::function<std::string(const std::string&)> fail);
// A failure template that puts the description after a fixed phrase.
std::function<std::string(const std::string&)> prefixed(std::string prefix);

// The body read whole by the record's own reader. These replies must be one JSON object:
// the array form some records accept elsewhere is refused here.
template <class T, class Read>
Result<T> decode_record(const RestReply& reply, Read read, std::string_view record) {
    auto first = reply.body.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && reply.body[first] == '[') {
        return std::unexpected(Error::http_client(
            decode_failure(reply.url, fmt::format("invalid type: sequence, expected {}", record))));
    }
    base::Result<T> r = read(reply.body);
    if (!r)
        return std::unexpected(Error::http_client(decode_failure(reply.url, r.error().chained())));
    return std::move(*r);
}

inline boost::asio::awaitable<Status> no_body(const Mihomo& state, const RestCall& call) {
    auto r = co_await perform(state, call);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return Status{};
}

// A body this large is decoded on the blocking pool: tens of megabytes hold a thread for
// seconds on a busy machine, and the runtime has at most four for every task.
inline constexpr std::size_t kBlockingDecodeBytes = std::size_t{1} << 20;

// `record` names a record for the whole run (a literal).
template <class T, class Read>
boost::asio::awaitable<Result<T>> record_body(const Mihomo& state, const RestCall& call, Read read,
                                              std::string_view record) {
    auto r = co_await perform(state, call);
    if (!r) co_return std::unexpected(std::move(r.error()));
    if (r->body.size() < kBlockingDecodeBytes || !base::has_global_runtime())
        co_return decode_record<T>(*r, read, record);
    // The body goes with the job and is freed where it was decoded.
    auto decode = [reply = std::move(*r), read, record] {
        return decode_record<T>(reply, read, record);
    };
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto task = base::spawn_blocking(std::move(decode));
    co_return co_await std::move(task);
}

}  // namespace dravlin::mihomo
