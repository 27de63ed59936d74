// Small text helpers: ASCII case, trimming, hexadecimal and base64.
#pragma once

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

}  // namespace base::text
