// Background jobs of start-up: the deep-link scheme registration.
#pragma once

#include "lib/server.hpp"

namespace app_lib::resolve {

// Blocking; registers the scheme and logs a failure.
void register_scheme_job();

// Hands the scheme registration and the local-server reservation check to the blocking
// pool; waits for neither.
void spawn_scheme_registration(const server::InstanceServer& server);

}  // namespace app_lib::resolve
