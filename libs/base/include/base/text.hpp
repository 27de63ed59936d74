// Small text helpers: ASCII case, trimming, hexadecimal, base64, quoting and HTTP's reason
// phrases.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace base::text {

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Only A-Z change; other bytes (UTF-8 included) stay as they are.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b) noexcept;
bool istarts_with_ascii(std::string_view s, std::string_view prefix) noexcept;
bool iends_with_ascii(std::string_view s, std::string_view suffix) noexcept;

// The ASCII white space of isspace in the C locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
std::string_view trim_ascii(std::string_view s, std::string_view chars = kAsciiSpace) noexcept;
// Trims Unicode white space (ASCII or not) at both ends.
std::string_view trim_unicode(std::string_view s) noexcept;

// The value of a hexadecimal digit, or -1.
int hex_value(char c) noexcept;
// Lower-case hexadecimal, two digits a byte.
std::string hex_encode(std::span<const unsigned char> bytes);
inline std::string hex_encode(std::string_view bytes) {
    return hex_encode(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}
// Either case; nullopt for an odd length or a non-digit.
std::optional<std::string> hex_decode(std::string_view hex);

// Standard base64 (RFC 4648 alphabet) with "=" padding.
std::string base64_encode(std::span<const unsigned char> bytes);
inline std::string base64_encode(std::string_view bytes) {
    return base64_encode(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}
// Strict: the standard alphabet, canonical padding only, and unused trailing bits zero.
Result<std::vector<unsigned char>> base64_decode(std::string_view text);

// How one format writes a byte: its escape (at most 8 bytes, built in `scratch` where it is
// computed), or an empty view where the byte stands as it is.
using ByteEscape = std::string_view (*)(unsigned char c, char* scratch);
// Appends `s` with every byte that `escape` names written as its escape.
void append_escaped(std::string& out, std::string_view s, ByteEscape escape);
// The backslash escape the C-like formats share for \" \\ \n \r \t; empty for other bytes.
std::string_view backslash_escape(unsigned char c);

// A JSON string in double quotes: \" \\ \b \f \n \r \t, other control bytes as \u00xx;
// every other byte as it is (the caller answers for valid UTF-8).
void append_json_quoted(std::string& out, std::string_view s);
std::string json_quote(std::string_view s);
// In double quotes as Go's quoting writes bytes: \" \\ \n \r \t, other control bytes
// and DEL as \xhh.
std::string go_quote(std::string_view s);
// For an HTML attribute value or text: & < > " ' as character references.
std::string html_escape(std::string_view s);
// A desktop entry's string value: \\ \n \r \t.
std::string desktop_entry_escape(std::string_view s);
// For a JavaScript string in single quotes: \\ \' \n \r.
std::string js_single_quoted_escape(std::string_view s);

// "<code> <reason phrase>", or "<code> <unknown status code>".
std::string http_status_text(std::uint16_t code);

}  // namespace base::text
