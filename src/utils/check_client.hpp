// The HTTP client of the media-unlock checks: one per command call, shared by all its
// checks. Every request goes through the given proxy, carries the given user agent unless
// it brings its own, keeps the cookies that earlier replies set, follows up to 10
// redirects and verifies TLS. A request has no time limit unless it asks for one;
// cancelling the awaiting operation drops it.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "media_unlock/client.hpp"

namespace utils::network {

// Fails with the HTTP facility's text when the proxy URL is refused or no client can be
// made; `proxy_error` tells which of the two it was.
struct CheckClientFailure {
    bool proxy_error = false;
    base::Error error;
};
std::expected<std::shared_ptr<tarnwick_media_unlock::CheckClient>, CheckClientFailure>
build_check_client(std::string proxy_url, std::string user_agent);

}  // namespace utils::network
