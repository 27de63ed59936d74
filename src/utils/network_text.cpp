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
    return base::text::http_status_text(status);
}

}  // namespace utils::network
