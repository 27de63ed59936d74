#include "corvane/text.hpp"

#include <cstdint>

namespace corvane {

namespace {
// Length of the valid UTF-8 sequence at `i`, or 0 when it is invalid; `bad` gets the
// length of the maximal invalid subpart to replace.
std::size_t seq_len(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char cc = b(i + k);
        if (k == 1 ? (cc < lo || cc > hi) : (cc < 0x80 || cc > 0xBF)) return 0;
        bad = k + 1;
    }
    return n;
}

std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
    switch (n) {
        case 1: return b(i);
        case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
        case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        default:
            return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                   (b(i + 3) & 0x3F);
    }
}

bool is_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}
}  // namespace

bool valid_utf8(std::string_view bytes) {
    std::size_t bad;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = seq_len(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t bad;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = seq_len(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t bad;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t n = seq_len(text, begin, bad);
        if (n == 0 || !is_space(decode_at(text, begin, n))) break;
        begin += n;
    }
    // Walk forward remembering the end of the last non-space character.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        std::size_t n = seq_len(text, i, bad);
        if (n == 0) n = bad;
        else if (is_space(decode_at(text, i, n))) {
            i += n;
            continue;
        }
        i += n;
        end = i;
    }
    return text.substr(begin, end - begin);
}

}  // namespace corvane
