#include "utils/help_token.hpp"

#include <fmt/format.h>

#include "platform/random.hpp"

namespace utils::help {

base::Result<std::string> random_hex_token() {
    auto bytes = platform::random_bytes(32);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::string out;
    out.reserve(64);
    for (auto b : *bytes) fmt::format_to(std::back_inserter(out), "{:02x}", b);
    return out;
}

}  // namespace utils::help
