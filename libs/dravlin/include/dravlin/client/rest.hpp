// Preparing REST requests to the core's controller and reading its error replies.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dravlin/client/http_client.hpp"
#include "dravlin/client/state.hpp"

namespace dravlin::mihomo {

// Builds (never sends) a request bound to the snapshot's client. `method` is the wire
// text: standard names upper case, an extension token as written.
Result<HttpRequest> send_request(const ControllerSettings& settings, std::string_view method,
                                 std::string_view path);

// Reads a failed reply's body as the core's error record and gives its message; a body
// that is no JSON fails with a description of the reply, never a decoding error.
boost::asio::awaitable<std::expected<std::string, WrappedError>> read_error_message(
    HttpResponse response);

}  // namespace dravlin::mihomo
