// UTF-8 helpers shared by the readers, the text decoders and everything that checks or
// repairs outside text (paths, file contents, headers, process output).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

// Appends the UTF-8 form of a code point (no checks: callers pass scalar values).
void append(std::string& out, char32_t cp);

// Length of the Unicode white-space character (ASCII or not) starting at byte i, or 0.
std::size_t space_len(std::string_view s, std::size_t i);

// Offset of the first byte that does not start a valid sequence, or nullopt when the whole
// text is valid (overlong forms, surrogates and values above U+10FFFF are invalid).
std::optional<std::size_t> first_invalid(std::string_view text);

inline bool is_valid(std::string_view text) {
    return !first_invalid(text).has_value();
}

// The text with each maximal invalid subpart replaced by one U+FFFD.
std::string lossy(std::string_view text);

}  // namespace base::utf8
