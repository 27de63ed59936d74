#include "base/text.hpp"

#include <array>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/utf8.hpp"

namespace base::text {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool iends_with_ascii(std::string_view s, std::string_view suffix) noexcept {
    return s.size() >= suffix.size() && iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view trim_ascii(std::string_view s, std::string_view chars) noexcept {
    const auto b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::string_view trim_unicode(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = utf8::space_len(s, begin);
        if (n == 0) break;
        begin += n;
    }
    // Walk forward remembering the end of the last byte that is not white space.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        const std::size_t n = utf8::space_len(s, i);
        if (n > 0) {
            i += n;
        } else {
            end = ++i;
        }
    }
    return s.substr(begin, end - begin);
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex_encode(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

std::optional<std::string> hex_decode(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]);
        const int lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string base64_encode(std::span<const unsigned char> in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = in[i] << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

Result<std::vector<unsigned char>> base64_decode(std::string_view in) {
    if (in.size() % 4 != 0) return failf("Invalid input length {}", in.size());
    std::vector<unsigned char> out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        bool last = i + 4 == in.size();
        int pad = 0;
        int v[4];
        for (int j = 0; j < 4; ++j) {
            char c = in[i + j];
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (v[j] = b64_value(c)) < 0)
                return failf("Invalid symbol {}, offset {}.",
                             static_cast<int>(static_cast<unsigned char>(c)), i + j);
        }
        unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<unsigned char>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<unsigned char>(bits >> 8));
        if (pad < 1) out.push_back(static_cast<unsigned char>(bits));
        if ((pad == 1 && (bits & 0xff)) || (pad == 2 && (bits & 0xffff)))
            return fail("Invalid last symbol, trailing bits are not zero.");
    }
    return out;
}

void append_escaped(std::string& out, std::string_view s, ByteEscape escape) {
    char scratch[8];
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::string_view e = escape(static_cast<unsigned char>(s[i]), scratch);
        if (e.empty()) continue;
        out.append(s.data() + run, i - run);
        out.append(e);
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
}

std::string_view backslash_escape(unsigned char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return {};
    }
}

namespace {

constexpr char kHexLower[] = "0123456789abcdef";

std::string_view hex_pair(std::string_view prefix, unsigned char c, char* scratch) {
    std::size_t n = prefix.copy(scratch, prefix.size());
    scratch[n++] = kHexLower[c >> 4];
    scratch[n++] = kHexLower[c & 0xF];
    return {scratch, n};
}

std::string_view json_escape(unsigned char c, char* scratch) {
    if (c >= 0x20 && c != '"' && c != '\\') return {};
    if (c == '\b') return "\\b";
    if (c == '\f') return "\\f";
    const std::string_view e = backslash_escape(c);
    return e.empty() ? hex_pair("\\u00", c, scratch) : e;
}

std::string_view go_escape(unsigned char c, char* scratch) {
    const std::string_view e = backslash_escape(c);
    if (!e.empty()) return e;
    return c < 0x20 || c == 0x7f ? hex_pair("\\x", c, scratch) : std::string_view();
}

std::string_view debug_escape(unsigned char c, char* scratch) {
    if (c == '\0') return "\\0";
    const std::string_view e = backslash_escape(c);
    if (!e.empty()) return e;
    if (c >= 0x20 && c != 0x7f) return {};
    const auto end = fmt::format_to_n(scratch, 8, "\\u{{{:x}}}", c);
    return {scratch, static_cast<std::size_t>(end.out - scratch)};
}

std::string_view html_byte_escape(unsigned char c, char*) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&#39;";
        default:
            return {};
    }
}

std::string_view desktop_escape(unsigned char c, char*) {
    return c == '"' ? std::string_view() : backslash_escape(c);
}

std::string_view js_single_escape(unsigned char c, char*) {
    if (c == '\'') return "\\'";
    return c == '"' || c == '\t' ? std::string_view() : backslash_escape(c);
}

std::string quoted(std::string_view s, ByteEscape escape) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    append_escaped(out, s, escape);
    out += '"';
    return out;
}

std::string escaped(std::string_view s, ByteEscape escape) {
    std::string out;
    out.reserve(s.size());
    append_escaped(out, s, escape);
    return out;
}

}  // namespace

void append_json_quoted(std::string& out, std::string_view s) {
    out += '"';
    append_escaped(out, s, json_escape);
    out += '"';
}

std::string json_quote(std::string_view s) {
    return quoted(s, json_escape);
}

std::string go_quote(std::string_view s) {
    return quoted(s, go_escape);
}

std::string debug_quote(std::string_view text) {
    return quoted(text, debug_escape);
}

std::string html_escape(std::string_view s) {
    return escaped(s, html_byte_escape);
}

std::string desktop_entry_escape(std::string_view s) {
    return escaped(s, desktop_escape);
}

std::string js_single_quoted_escape(std::string_view s) {
    return escaped(s, js_single_escape);
}

std::string http_status_text(std::uint16_t code) {
    struct Phrase {
        std::uint16_t code;
        std::string_view text;
    };
    static constexpr std::array kPhrases{
        Phrase{100, "Continue"},
        Phrase{101, "Switching Protocols"},
        Phrase{102, "Processing"},
        Phrase{103, "Early Hints"},
        Phrase{200, "OK"},
        Phrase{201, "Created"},
        Phrase{202, "Accepted"},
        Phrase{203, "Non Authoritative Information"},
        Phrase{204, "No Content"},
        Phrase{205, "Reset Content"},
        Phrase{206, "Partial Content"},
        Phrase{207, "Multi-Status"},
        Phrase{208, "Already Reported"},
        Phrase{226, "IM Used"},
        Phrase{300, "Multiple Choices"},
        Phrase{301, "Moved Permanently"},
        Phrase{302, "Found"},
        Phrase{303, "See Other"},
        Phrase{304, "Not Modified"},
        Phrase{305, "Use Proxy"},
        Phrase{307, "Temporary Redirect"},
        Phrase{308, "Permanent Redirect"},
        Phrase{400, "Bad Request"},
        Phrase{401, "Unauthorized"},
        Phrase{402, "Payment Required"},
        Phrase{403, "Forbidden"},
        Phrase{404, "Not Found"},
        Phrase{405, "Method Not Allowed"},
        Phrase{406, "Not Acceptable"},
        Phrase{407, "Proxy Authentication Required"},
        Phrase{408, "Request Timeout"},
        Phrase{409, "Conflict"},
        Phrase{410, "Gone"},
        Phrase{411, "Length Required"},
        Phrase{412, "Precondition Failed"},
        Phrase{413, "Payload Too Large"},
        Phrase{414, "URI Too Long"},
        Phrase{415, "Unsupported Media Type"},
        Phrase{416, "Range Not Satisfiable"},
        Phrase{417, "Expectation Failed"},
        Phrase{418, "I'm a teapot"},
        Phrase{421, "Misdirected Request"},
        Phrase{422, "Unprocessable Entity"},
        Phrase{423, "Locked"},
        Phrase{424, "Failed Dependency"},
        Phrase{426, "Upgrade Required"},
        Phrase{428, "Precondition Required"},
        Phrase{429, "Too Many Requests"},
        Phrase{431, "Request Header Fields Too Large"},
        Phrase{451, "Unavailable For Legal Reasons"},
        Phrase{500, "Internal Server Error"},
        Phrase{501, "Not Implemented"},
        Phrase{502, "Bad Gateway"},
        Phrase{503, "Service Unavailable"},
        Phrase{504, "Gateway Timeout"},
        Phrase{505, "HTTP Version Not Supported"},
        Phrase{506, "Variant Also Negotiates"},
        Phrase{507, "Insufficient Storage"},
        Phrase{508, "Loop Detected"},
        Phrase{510, "Not Extended"},
        Phrase{511, "Network Authentication Required"},
    };
    for (const auto& p : kPhrases)
        if (p.code == code) return fmt::format("{} {}", code, p.text);
    return fmt::format("{} <unknown status code>", code);
}

}  // namespace base::text
