#include "base/seam.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// The linker provides both ends of the section; weak, so a program without seams links.
extern "C" {
[[gnu::weak]] extern const base::SeamBase* const __start_tarnwick_seams[];
[[gnu::weak]] extern const base::SeamBase* const __stop_tarnwick_seams[];
}

namespace base {

namespace detail {

void seam_missing(const char* name) {
    std::fprintf(stderr, "tarnwick: %s is not connected: the application did not install it\n",
                 name);
    std::fflush(stderr);
    std::abort();
}

}  // namespace detail

std::vector<const SeamBase*> seams() {
    std::vector<const SeamBase*> out;
    if (__start_tarnwick_seams == nullptr || __stop_tarnwick_seams == nullptr) return out;
    for (const SeamBase* const* p = __start_tarnwick_seams; p != __stop_tarnwick_seams; ++p) {
        // A seam defined in a header has one entry per file that includes it.
        if (*p != nullptr && std::find(out.begin(), out.end(), *p) == out.end()) out.push_back(*p);
    }
    return out;
}

std::vector<const char*> missing_seams() {
    std::vector<const char*> out;
    for (const SeamBase* seam : seams())
        if (!seam->installed()) out.push_back(seam->name());
    return out;
}

void check_seams() {
    const auto missing = missing_seams();
    if (!missing.empty()) detail::seam_missing(missing.front());
}

}  // namespace base
