#include "platform/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <fmt/format.h>

namespace platform {

base::Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        char buf[256];
        ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
        return base::failf("random generator failed: {}", buf);
    }
    return out;
}

}  // namespace platform
