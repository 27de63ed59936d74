#include "dravlin/client/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.hpp"

namespace dravlin {

namespace {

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
            std::fprintf(stderr,
                         "could not retrieve random bytes for uuid: %s, unexpected situation\n",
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
    std::string out = base::text::hex_encode(bytes);
    for (std::size_t at : {20, 16, 12, 8}) out.insert(at, 1, '-');
    return out;
}

std::optional<Uuid> Uuid::parse(std::string_view t) {
    if (t.size() == 32) {
        auto raw = base::text::hex_decode(t);
        if (!raw) return std::nullopt;
        Uuid u;
        std::copy(raw->begin(), raw->end(), u.bytes.begin());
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
