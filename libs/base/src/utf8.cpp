#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace base::utf8 {

namespace {

struct Piece {
    std::size_t len;
    bool valid;
};

// The sequence at i: a valid character, or the maximal invalid subpart (at least one byte),
// so that a broken sequence yields exactly one replacement mark.
Piece piece_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {1, true};
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return {1, false};
    for (std::size_t k = 2; k < len; ++k) {
        if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) return {k, false};
    }
    return {len, true};
}

}  // namespace

std::optional<std::size_t> first_invalid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // ASCII eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t x;
            std::memcpy(&x, text.data() + i, 8);
            if (x & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= text.size()) break;
        auto p = piece_at(text, i);
        if (!p.valid) return i;
        i += p.len;
    }
    return std::nullopt;
}

std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto p = piece_at(text, i);
        if (p.valid) {
            out.append(text.substr(i, p.len));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += p.len;
    }
    return out;
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t space_len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) -> unsigned {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u;
    };
    switch (b(i)) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
            return 1;
        case 0xC2:
            return (b(i + 1) == 0x85 || b(i + 1) == 0xA0) ? 2 : 0;
        case 0xE1:
            return (b(i + 1) == 0x9A && b(i + 2) == 0x80) ? 3 : 0;
        case 0xE2:
            if (b(i + 1) == 0x80) {
                unsigned c = b(i + 2);
                return ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) ? 3 : 0;
            }
            return (b(i + 1) == 0x81 && b(i + 2) == 0x9F) ? 3 : 0;
        case 0xE3:
            return (b(i + 1) == 0x80 && b(i + 2) == 0x80) ? 3 : 0;
        default:
            return 0;
    }
}

}  // namespace base::utf8
