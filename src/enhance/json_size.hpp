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

// With its sign: a negative one's digits and its minus.
inline std::size_t signed_digits(long long v) {
    return v < 0 ? integer_digits(0ULL - static_cast<unsigned long long>(v)) + 1
                 : integer_digits(static_cast<unsigned long long>(v));
}

// The characters the escapes add to these bytes' text: two-character escapes, \u00XX for the
// other control characters. `high` gathers every bit set in any byte (under 0x80: all ASCII).
template <class Byte>
std::size_t escapes(const Byte* p, std::size_t len, unsigned& high) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const unsigned c = static_cast<unsigned char>(p[i]);
        high |= c;
        if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f')
            n += 1;
        else if (c < 0x20)
            n += 5;
    }
    return n;
}

// With its quotes.
inline std::size_t quoted(std::string_view utf8) {
    unsigned high = 0;
    return utf8.size() + 2 + escapes(utf8.data(), utf8.size(), high);
}

}  // namespace enhance::script::json_size
