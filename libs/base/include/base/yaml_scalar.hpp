// The YAML 1.2 core-schema grammar of plain scalars as this system reads them, shared by
// the value reader, the strict record readers and the writer: the writer quotes exactly the
// texts that the readers would not read back as strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::yaml {

// The null forms: empty, "~", "null", "Null", "NULL".
bool is_null_text(std::string_view s) noexcept;
// "true", "True", "TRUE", "false", "False", "FALSE".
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

}  // namespace base::yaml
