// The HTTP client every check sends its requests through. The command layer builds the
// real one (proxy at the core's mixed port, browser user agent, cookie store, redirects);
// the checks only see this interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace tarnwick_media_unlock {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    HeaderList headers;  // added to the client's own; a User-Agent here replaces the default
    std::optional<std::string> body;
    std::optional<std::chrono::seconds> timeout;  // none: the caller bounds the request
};

struct Response {
    std::uint16_t status = 0;
    std::string final_url;  // after the redirects the client followed
    HeaderList headers;     // of the final response, in arrival order
    // The body decoded to text by its Content-Type charset (UTF-8 when none), or nothing
    // when it could not be read; `body_error` then says why.
    std::optional<std::string> body;
    std::string body_error;

    std::optional<std::string_view> header(std::string_view name) const;
};

class CheckClient {
  public:
    virtual ~CheckClient() = default;
    // An error when no response arrived (bad URL, connection, proxy, TLS, time-out). Safe
    // to call from several checks at once; cancelling the awaiting operation drops the
    // request. The request is taken by reference: g++ 12 destroys a braced temporary
    // passed by value into a coroutine twice.
    virtual boost::asio::awaitable<base::Result<Response>> send(const Request& request) = 0;
};

}  // namespace tarnwick_media_unlock
