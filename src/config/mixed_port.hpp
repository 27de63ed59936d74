// The port of the core's mixed proxy: the one meant (the session's fallback override, the
// settings, the template) and the one the running core reports.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace config::config {
struct GlobalConfig;
}

namespace config::mixed_port {

inline constexpr std::uint16_t kDefaultMixedPort = 7897;

// The port the mixed proxy is meant to use: override, else the settings' port, else the
// template's, else 7897.
boost::asio::awaitable<std::uint16_t> configured_mixed_port();
// The same, read from a configuration object that exists.
std::uint16_t configured_mixed_port(const config::GlobalConfig& global);
// The running core's report when it has one.
boost::asio::awaitable<std::uint16_t> effective_mixed_port();

}  // namespace config::mixed_port
