#include <cstddef>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "base/utf8.hpp"
#include "utils/help.hpp"

namespace utils::help {

namespace {

constexpr std::string_view kMasked = "***";
constexpr std::size_t kLongSegment = 16;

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
    return base::utf8::lossy(base::url::percent_decode(piece));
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
            auto piece =
                rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
            out.append(piece.size() > kLongSegment ? kMasked : piece);
            if (slash == std::string_view::npos) break;
            out += '/';
            start = slash + 1;
        }
    }

    if (query) {
        out += '?';
        bool first = true;
        for (const auto& piece : base::url::split_query(*query)) {
            if (!first) out += '&';
            first = false;
            out.append(piece.key);
            if (piece.value) {
                out += '=';
                out.append(kMasked);
            }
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

std::string mask_user_info(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    for (auto scheme = text.find("://"); scheme != std::string_view::npos;
         scheme = text.find("://", pos)) {
        const std::size_t from = scheme + 3;
        std::size_t end = from;
        while (end < text.size() && url_terminator(text, end) == 0 &&
               std::string_view("/?#").find(text[end]) == std::string_view::npos)
            ++end;
        const auto authority = text.substr(from, end - from);
        const auto at = authority.rfind('@');
        out.append(text.substr(pos, from - pos));
        if (at != std::string_view::npos) out.append(kMasked);
        out.append(authority.substr(at == std::string_view::npos ? 0 : at));
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace utils::help
