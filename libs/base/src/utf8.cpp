#include "base/utf8.hpp"

namespace base::utf8 {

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
