// Small UTF-8 helpers shared by the readers and the text decoders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

// Appends the UTF-8 form of a code point (no checks: callers pass scalar values).
void append(std::string& out, char32_t cp);

// Length of the Unicode white-space character (ASCII or not) starting at byte i, or 0.
std::size_t space_len(std::string_view s, std::size_t i);

}  // namespace base::utf8
