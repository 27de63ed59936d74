#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "utils/help.hpp"
#include "utils/utf8.hpp"

namespace utils::help {

namespace {

constexpr std::string_view kMasked = "***";
constexpr std::size_t kLongSegment = 16;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the URL-ending character at i (white space or a closing quote or bracket), or 0.
std::size_t url_terminator(std::string_view s, std::size_t i) {
    switch (s[i]) {
        case '"':
        case '\'':
        case ')':
        case ']':
            return 1;
        default:
            return base::utf8::space_len(s, i);
    }
}

}  // namespace

std::optional<std::string> url_file_name(std::string_view url) {
    url = url.substr(0, url.find('?'));
    auto slash = url.rfind('/');
    std::string_view piece = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string bytes;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] == '%' && i + 2 < piece.size() && hex_value(piece[i + 1]) >= 0 &&
            hex_value(piece[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(piece[i + 1]) * 16 + hex_value(piece[i + 2]));
            i += 2;
        } else {
            bytes += piece[i];
        }
    }
    return utf8::lossy(bytes);
}

std::string mask_url(std::string_view url) {
    auto qmark = url.find('?');
    std::string_view base = url.substr(0, qmark);
    std::optional<std::string_view> query;
    if (qmark != std::string_view::npos) query = url.substr(qmark + 1);

    std::string_view prefix = base;
    std::string_view rest;
    std::string out;
    if (auto scheme = base.find("://"); scheme != std::string_view::npos) {
        auto slash = base.find('/', scheme + 3);
        if (slash != std::string_view::npos) {
            prefix = base.substr(0, slash);
            rest = base.substr(slash);
        }
        auto at = prefix.rfind('@');
        if (at != std::string_view::npos && at >= scheme + 3) {
            out.append(prefix.substr(0, scheme + 3));
            out.append(kMasked);
            out.append(prefix.substr(at));
        } else {
            out.append(prefix);
        }
    } else {
        out.append(prefix);
    }

    if (!rest.empty()) {
        std::size_t start = 0;
        for (;;) {
            auto slash = rest.find('/', start);
            auto piece = rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
            out.append(piece.size() > kLongSegment ? kMasked : piece);
            if (slash == std::string_view::npos) break;
            out += '/';
            start = slash + 1;
        }
    }

    if (query) {
        out += '?';
        std::size_t start = 0;
        for (;;) {
            auto amp = query->find('&', start);
            auto piece = query->substr(start, amp == std::string_view::npos ? query->npos : amp - start);
            if (auto eq = piece.find('='); eq != std::string_view::npos) {
                out.append(piece.substr(0, eq));
                out += '=';
                out.append(kMasked);
            } else {
                out.append(piece);
            }
            if (amp == std::string_view::npos) break;
            out += '&';
            start = amp + 1;
        }
    }
    return out;
}

std::string mask_urls(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto http = text.find("http://", pos);
        auto https = text.find("https://", pos);
        auto start = std::min(http, https);
        if (start == std::string_view::npos) break;
        out.append(text.substr(pos, start - pos));
        auto end = start;
        while (end < text.size() && url_terminator(text, end) == 0) ++end;
        out += mask_url(text.substr(start, end - start));
        pos = end;
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

}  // namespace utils::help
