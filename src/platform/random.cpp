#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace platform {

// The kernel's generator rather than OpenSSL's: the first draw from OpenSSL loads its
// configuration and providers, which an idle process would then keep resident.
base::Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t got = 0;
    while (got < count) {
        // Large requests may come back short, and a signal may interrupt one.
        const ssize_t n = ::getrandom(out.data() + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::failf("random generator failed: {}", std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace platform
