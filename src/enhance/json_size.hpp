#pragma once

#include <cstddef>
#include <string_view>

// Sizes of values in the compact JSON text, counted without writing it: the script step's
// size limit is checked against these on both of its ways in and out.
namespace enhance::script::json_size {

inline std::size_t integer_digits(unsigned long long v) {
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Quotes, two-character escapes, \u00XX for the other control characters.
inline std::size_t quoted(std::string_view utf8) {
    std::size_t n = utf8.size() + 2;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f')
            n += 1;
        else if (c < 0x20)
            n += 5;
    }
    return n;
}

}  // namespace enhance::script::json_size
