#include "base/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>

#include "base/text.hpp"

namespace base::url {

namespace urls = boost::urls;

namespace {

std::string encode(std::string_view text, const urls::grammar::lut_chars& keep,
                   bool space_as_plus) {
    urls::encoding_opts opts;
    opts.space_as_plus = space_as_plus;
    return urls::encode(text, keep, opts);
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int hi = text[i] == '%' && i + 2 < text.size() ? text::hex_value(text[i + 1]) : -1;
        const int lo = hi >= 0 ? text::hex_value(text[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text, bool plus_as_space) {
    auto pct = urls::make_pct_string_view(text);
    if (!pct) return std::nullopt;
    urls::encoding_opts opts;
    opts.space_as_plus = plus_as_space;
    return pct->decode(opts);
}

std::string percent_encode(std::string_view text, std::string_view keep) {
    const std::string extra(keep);
    return encode(text,
                  urls::grammar::lut_chars(urls::grammar::alnum_chars) +
                      urls::grammar::lut_chars(extra.c_str()),
                  false);
}

std::string form_encode(std::string_view text) {
    static constexpr urls::grammar::lut_chars kKeep =
        urls::grammar::lut_chars(urls::grammar::alnum_chars) + urls::grammar::lut_chars("*-._");
    return encode(text, kKeep, true);
}

std::string form_decode(std::string_view text) {
    std::string plus(text);
    for (char& c : plus) {
        if (c == '+') c = ' ';
    }
    return percent_decode(plus);
}

std::vector<QueryPiece> split_query(std::string_view query) {
    std::vector<QueryPiece> out;
    if (query.empty()) return out;
    for (;;) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            out.push_back({piece, std::nullopt});
        } else {
            out.push_back({piece.substr(0, eq), piece.substr(eq + 1)});
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
    for (;;) {
        const std::size_t semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        while (pair.starts_with(' ')) pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        if (semi == std::string_view::npos) return std::nullopt;
        header.remove_prefix(semi + 1);
    }
}

}  // namespace base::url
