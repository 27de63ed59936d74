// Background jobs of start-up: the deep-link scheme registration.
#pragma once

namespace utils::resolve {

// Blocking; registers the scheme and logs a failure.
void register_scheme_job();

}  // namespace utils::resolve
