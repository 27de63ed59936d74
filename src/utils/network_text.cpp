// Body and status texts of the download client.
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "utils/network.hpp"
#include "utils/network_detail.hpp"

namespace utils::network {

namespace {

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 < bytes.size()) {
                std::uint32_t v = unit(i + 2);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    base::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            base::utf8::append(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            base::utf8::append(out, 0xFFFD);
        } else {
            base::utf8::append(out, u);
        }
    }
    if (i < bytes.size()) base::utf8::append(out, 0xFFFD);
    return out;
}

std::string decode_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) base::utf8::append(out, c);
    return out;
}

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
    auto lc = base::text::ascii_lower(content_type);
    std::size_t pos = 0;
    while ((pos = lc.find(';', pos)) != std::string::npos) {
        ++pos;
        while (pos < lc.size() && (lc[pos] == ' ' || lc[pos] == '\t')) ++pos;
        if (lc.compare(pos, 8, "charset=") != 0) continue;
        auto value = lc.substr(pos + 8);
        value = value.substr(0, value.find(';'));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return base::utf8::lossy(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
    std::string cs = content_type ? charset_of(*content_type).value_or("utf-8") : "utf-8";
    if (cs == "iso-8859-1" || cs == "latin1" || cs == "iso_8859-1" || cs == "l1")
        return decode_latin1(bytes);
    if (cs == "utf-16le") return decode_utf16(bytes, false);
    if (cs == "utf-16be" || cs == "utf-16") return decode_utf16(bytes, true);
    // us-ascii, utf-8 and names we do not know read as UTF-8.
    return base::utf8::lossy(bytes);
}

std::string status_text(std::uint16_t status) {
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
        if (p.code == status) return fmt::format("{} {}", status, p.text);
    return fmt::format("{} <unknown status code>", status);
}

}  // namespace utils::network
