#include "dravlin/client/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dravlin {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Uuid> parse_hyphenated(std::string_view t) {
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') {
        return std::nullopt;
    }
    std::string plain;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        plain += t[i];
    }
    return Uuid::parse(plain);
}

}  // namespace

Uuid Uuid::new_v4() {
    Uuid u;
    std::size_t got = 0;
    while (got < u.bytes.size()) {
        ssize_t n = ::getrandom(u.bytes.data() + got, u.bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "could not retrieve random bytes for uuid: %s, unexpected situation\n",
                         std::strerror(errno));
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

std::optional<Uuid> Uuid::parse(std::string_view t) {
    if (t.size() == 32) {
        Uuid u;
        for (std::size_t i = 0; i < 16; ++i) {
            int hi = hex_value(t[2 * i]);
            int lo = hex_value(t[2 * i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            u.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        return u;
    }
    if (t.size() == 36) return parse_hyphenated(t);
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') {
        return parse_hyphenated(t.substr(1, 36));
    }
    if (t.size() == 45 && t.substr(0, 9) == "urn:uuid:") return parse_hyphenated(t.substr(9));
    return std::nullopt;
}

}  // namespace dravlin
