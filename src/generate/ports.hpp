// The port the core listens on for its mixed proxy, in one place: the system proxy, the
// PAC script, downloads through the core and the interface all read it here, and
// generation writes it into the runtime document.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "config/ruruv.hpp"

namespace config::config {
struct GlobalConfig;
}

namespace generate::ports {

inline constexpr std::uint16_t kDefaultMixedPort = config::ruruv::kDefaultMixedPort;

// The session's fallback port (0: none), set when another program holds the template's
// port and kept until the application exits; writers hold the configuration-change lock.
std::uint16_t mixed_port_override();
void set_mixed_port_override(std::uint16_t port);
// Takes the override out, leaving none.
std::uint16_t take_mixed_port_override();

// The fallback port, else the template's mixed-port (generation keeps the template's over
// whatever a profile says), else 7897.
std::uint16_t listen_port(const config::ruruv::IRuruvTemp& ruruv_template);
std::uint16_t listen_port(const config::config::GlobalConfig& global);
boost::asio::awaitable<std::uint16_t> listen_port();
// The running core's own report when it gives one, else listen_port().
boost::asio::awaitable<std::uint16_t> reported_listen_port();

}  // namespace generate::ports
