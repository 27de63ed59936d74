// Lenient version texts: "v2.6.1", "2.6.0-beta", "2.6+build". Never fails; pieces that are
// not plain unsigned 64-bit numbers are left out.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace core::service {

std::vector<std::uint64_t> parse_version_parts(std::string_view text);

// True when a is lower than or equal to b; missing parts count as 0.
bool compare_versions(std::string_view a, std::string_view b);

}  // namespace core::service
