// The one nesting limit of every value that comes from outside: the page's messages, the
// core's and the service's replies, subscriptions and the other YAML and JSON files, scripts'
// results, backups. Each reader refuses deeper input where it first reads it, so that the
// recursive walks after it (copies, conversions, writers, destructors) never meet a deeper
// value and the stack holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace base {

// Sequences and mappings (arrays and objects) open at once: a scalar nests no level, `[]`
// one, `[[1]]` two. A tag adds none.
inline constexpr std::size_t kMaxNesting = 128;

// "<what> is nested deeper than 128 levels"
inline std::string nested_too_deep(std::string_view what) {
    return fmt::format("{} is nested deeper than {} levels", what, kMaxNesting);
}

}  // namespace base
