#include "platform/heap.hpp"

#include <malloc.h>

namespace platform::heap {

namespace {

// One for the main thread and one for each of the runtime's (at most four) workers, which
// build a large reply's records side by side: two of them on one arena's lock take longer
// than one alone. Later threads share these.
constexpr int kArenas = 5;

// Above the largest block one call builds (the proxies page's answer is ~4 MiB for 10,000
// proxies); the heap gives a free top back only past twice that.
constexpr int kMapThreshold = 16 << 20;
constexpr int kTrimThreshold = 32 << 20;

}  // namespace

void share_arenas() {
    ::mallopt(M_ARENA_MAX, kArenas);
}

void keep_large_blocks() {
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

std::size_t free_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#else
    return ::mallinfo2().fordblks;
#endif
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
