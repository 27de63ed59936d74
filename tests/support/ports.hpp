// Loopback ports for tests that start real listeners.
#pragma once

#include <cstdint>

namespace tw_test {

// A 127.0.0.1 port nobody listens on right now (the kernel's choice, released at once).
std::uint16_t free_loopback_port();

}  // namespace tw_test
