// Plain-scalar resolution shared by the reader and the writer: the writer quotes exactly
// the texts that the reader would not read back as strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::yaml::detail {

bool is_null_text(std::string_view s) noexcept;
std::optional<bool> parse_bool_text(std::string_view s) noexcept;

struct ParsedInt {
    bool negative = false;
    std::uint64_t magnitude = 0;  // for negatives, the absolute value (fits int64 range)
};
// Decimal, 0x, 0o or 0b integers with an optional sign; a decimal of two or more digits
// with a leading zero is not an integer. Values beyond 64 bits give nothing.
std::optional<ParsedInt> parse_int_text(std::string_view s) noexcept;
// Finite floats in the usual decimal/exponent grammar, plus the .inf/.nan forms.
std::optional<double> parse_float_text(std::string_view s) noexcept;
// Digits with a leading zero and an optional sign ("0123", "-007"): strings that older
// YAML readers take for octal numbers.
bool digits_with_leading_zero(std::string_view s) noexcept;

// Shortest text that reads back as the same double: "1.0", "0.1", "1e20", ".inf".
void format_float(double v, std::string& out);

}  // namespace base::yaml::detail

namespace base {
class YamlValue;
}

namespace base::yaml::detail {

// Whether a plain text could resolve to anything but a string (a cheap first test).
bool may_be_typed(std::string_view text) noexcept;
// resolve_plain that takes over the text.
YamlValue resolve_plain_owned(std::string&& text);

// The value on one line in flow style, as used in messages and for complex keys.
std::string flow_text(const YamlValue& value);

}  // namespace base::yaml::detail
