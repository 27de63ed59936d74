// The executable's read-only pages (its code and constant data) after a burst of work
// that idle time does not repeat: start-up and a profile switch run most of the program
// once, and the pages they brought in would otherwise stay in the resident set.
#pragma once

#include <cstddef>

namespace platform::code_pages {

// Lets go of this process's copies of those pages; the ones still run come back from the
// file on their next use. Returns the bytes covered, zero where the system does not offer
// it. Never changes what the pages hold, so it is safe at any moment on any thread.
std::size_t release();

}  // namespace platform::code_pages
