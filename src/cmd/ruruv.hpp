// Commands on the core's side of the application.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"

namespace cmd::ruruv {

// The delay of one request to the URL; every failure reads as the time-out value.
boost::asio::awaitable<std::expected<std::uint32_t, CommandFailure>> test_delay(std::string url);

}  // namespace cmd::ruruv
