#include "utils/help_token.hpp"

#include "base/text.hpp"
#include "platform/random.hpp"

namespace utils::help {

base::Result<std::string> random_hex_token() {
    auto bytes = platform::random_bytes(32);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return base::text::hex_encode(*bytes);
}

}  // namespace utils::help
