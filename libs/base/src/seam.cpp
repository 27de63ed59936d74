#include "base/seam.hpp"

#include <cstdio>
#include <cstdlib>

namespace base::detail {

void seam_missing(const char* name) {
    std::fprintf(stderr, "tarnwick: %s is not connected: the application did not install it\n",
                 name);
    std::fflush(stderr);
    std::abort();
}

}  // namespace base::detail
