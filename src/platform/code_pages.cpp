#include "platform/code_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

// Set by the linker: the first byte of the executable's image, and the end of its code.
extern "C" {
extern const char __executable_start[];
extern const char etext[];
}

namespace platform::code_pages {

namespace {
std::atomic<std::size_t> g_releases{0};
}  // namespace

std::size_t release_count() {
    return g_releases.load();
}

std::size_t release() {
    g_releases.fetch_add(1);
#ifdef MADV_PAGEOUT
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size <= 0) return 0;
    const auto page = static_cast<std::uintptr_t>(size);
    const auto begin =
        (reinterpret_cast<std::uintptr_t>(__executable_start) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(etext) & ~(page - 1);
    if (end <= begin) return 0;
    // Page-out, not "don't need": a page someone wrote to (a debugger's breakpoint) is
    // kept, never reset to the file's contents.
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_PAGEOUT) != 0) return 0;
    return end - begin;
#else
    return 0;
#endif
}

}  // namespace platform::code_pages
