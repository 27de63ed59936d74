// Loopback ports for tests that start real listeners.
#pragma once

#include <cstdint>

namespace tw_test {

// How many ports each hand-out holds, the handed-out one the lowest of them.
inline constexpr unsigned kFallbackBand = 8;

// A 127.0.0.1 port nobody listens on right now, and that nobody else is handed while this
// process lives: it lies outside the kernel's ephemeral range (which bind to port 0 and a
// connection's local end draw on), and it is reserved across the test processes running side
// by side. A port the kernel chose and released at once could be handed to a neighbour's
// listener or connection before whatever the test meant it for (a stand-in core's mixed port)
// binds it.
//
// The ports above it, up to kFallbackBand of them in all, are reserved along with it and handed
// to nobody: an application whose mixed port is taken when it starts moves to the next free
// port up, and that one must not be another test's.
std::uint16_t free_loopback_port();

// A listener on 127.0.0.1:`port`, bound as the stand-ins bind (SO_REUSEADDR, so a closed
// connection's TIME_WAIT left from an earlier holder does not count); -1 when taken.
int loopback_listener(unsigned port);

}  // namespace tw_test
