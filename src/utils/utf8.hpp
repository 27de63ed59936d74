// UTF-8 checks for texts that come from the file system (paths, file contents).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utils::utf8 {

// Offset of the first byte that does not start a valid sequence, or nullopt when the whole
// text is valid (overlong forms, surrogates and values above U+10FFFF are invalid).
std::optional<std::size_t> first_invalid(std::string_view text);

inline bool is_valid(std::string_view text) { return !first_invalid(text).has_value(); }

// The text with each invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace utils::utf8
