#include "platform/heap.hpp"

#include <malloc.h>

namespace platform::heap {

namespace {

// Two, not one: the page threads and the runtime's workers still allocate side by side
// without all waiting on one lock.
constexpr int kArenas = 2;

}  // namespace

void share_arenas() {
    ::mallopt(M_ARENA_MAX, kArenas);
}

bool trim() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator stands in for the C heap, whose trim would walk arenas that
    // were never set up.
    return false;
#else
    return ::malloc_trim(0) != 0;
#endif
}

}  // namespace platform::heap
