#include "platform/code_pages.hpp"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform::code_pages {

namespace {
#ifdef MADV_PAGEOUT
struct Walk {
    std::uintptr_t page = 0;
    std::size_t covered = 0;
};

// The program's read-only segments one by one: the linker may leave an unmapped page
// between them, and one request over such a hole is refused as a whole.
int page_out_program(dl_phdr_info* info, std::size_t, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        const std::uintptr_t begin = (start + walk.page - 1) & ~(walk.page - 1);
        const std::uintptr_t end = (start + ph.p_memsz) & ~(walk.page - 1);
        if (end <= begin) continue;
        // Page-out, not "don't need": a page someone wrote to (a debugger's breakpoint) is
        // kept, never reset to the file's contents.
        if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_PAGEOUT) == 0)
            walk.covered += end - begin;
    }
    return 1;  // the first object is the program itself; the libraries are not ours
}
#endif

}  // namespace

std::size_t release() {
#ifdef MADV_PAGEOUT
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size <= 0) return 0;
    Walk walk;
    walk.page = static_cast<std::uintptr_t>(size);
    ::dl_iterate_phdr(page_out_program, &walk);
    return walk.covered;
#else
    return 0;
#endif
}

}  // namespace platform::code_pages
