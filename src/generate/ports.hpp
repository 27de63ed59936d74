// The rule for the port the core listens on for its mixed proxy: generation writes it into
// the runtime document, and the port fallback service, which keeps the session's fallback
// port, answers it for the system proxy, the PAC script, downloads through the core and the
// interface.
#pragma once

#include <cstdint>

#include "config/ruruv.hpp"

namespace generate::ports {

inline constexpr std::uint16_t kDefaultMixedPort = config::ruruv::kDefaultMixedPort;

// The fallback port (0: none), else the template's mixed-port (generation keeps the
// template's over whatever a profile says), else 7897.
std::uint16_t listen_port(const config::ruruv::IRuruvTemp& ruruv_template, std::uint16_t fallback);

}  // namespace generate::ports
