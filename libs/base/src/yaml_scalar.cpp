#include "yaml_scalar.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/yaml.hpp"

namespace base::yaml {

namespace {

bool is_dec_digit(char c) {
    return c >= '0' && c <= '9';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

std::optional<std::uint64_t> parse_radix(std::string_view s, unsigned radix) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = digit_value(c);
        if (d >= static_cast<int>(radix)) return std::nullopt;
        if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / radix) {
            return std::nullopt;
        }
        v = v * radix + static_cast<unsigned>(d);
    }
    return v;
}

// Magnitude of an unsigned body: "0x1F", "0o17", "0b101" or plain decimal digits.
std::optional<std::uint64_t> parse_body(std::string_view s) {
    if (s.size() >= 2 && s[0] == '0') {
        unsigned radix = 0;
        if (s[1] == 'x')
            radix = 16;
        else if (s[1] == 'o')
            radix = 8;
        else if (s[1] == 'b')
            radix = 2;
        if (radix != 0) return parse_radix(s.substr(2), radix);
    }
    if (s.size() > 1 && s[0] == '0') return std::nullopt;  // leading zero: a string
    return parse_radix(s, 10);
}

// The decimal float grammar: (digits | digits '.' digits? | '.' digits) (e sign? digits)?
bool float_grammar(std::string_view s) {
    std::size_t i = 0, n = s.size();
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_dec_digit(s[i])) ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_dec_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_dec_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == n;
}

}  // namespace

bool is_null_text(std::string_view s) noexcept {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> parse_bool_text(std::string_view s) noexcept {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

bool digits_with_leading_zero(std::string_view s) noexcept {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s.size() < 2 || s[0] != '0') return false;
    for (char c : s) {
        if (!is_dec_digit(c)) return false;
    }
    return true;
}

std::optional<ParsedInt> parse_int_text(std::string_view s) noexcept {
    ParsedInt r;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        r.negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // "0x-1", "+-1": a sign may appear only once, in front.
    if (s.empty() || !(is_dec_digit(s[0]))) return std::nullopt;
    if (s.size() > 2 && (s[2] == '+' || s[2] == '-')) return std::nullopt;
    auto m = parse_body(s);
    if (!m) return std::nullopt;
    if (r.negative) {
        constexpr std::uint64_t limit =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (*m > limit) return std::nullopt;
        if (*m == 0) r.negative = false;  // "-0" is the integer 0
    }
    r.magnitude = *m;
    return r;
}

std::optional<double> parse_float_text(std::string_view s) noexcept {
    std::string_view unsigned_part = s;
    bool negative = false;
    if (!s.empty() && s[0] == '+') {
        unsigned_part = s.substr(1);
    } else if (!s.empty() && s[0] == '-') {
        unsigned_part = s.substr(1);
        negative = true;
    }
    if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    if (!float_grammar(unsigned_part)) return std::nullopt;
    double v = 0;
    auto [ptr, ec] =
        std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow would be infinite, which is not a float here.
        bool tiny = unsigned_part.find("e-") != std::string_view::npos ||
                    unsigned_part.find("E-") != std::string_view::npos;
        if (!tiny) return std::nullopt;
        v = 0.0;
    } else if (ec != std::errc() || ptr != unsigned_part.data() + unsigned_part.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

void format_float(double v, std::string& out) {
    if (std::isnan(v)) {
        out += ".nan";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-.inf" : ".inf";
        return;
    }
    if (std::signbit(v)) {
        out += '-';
        v = -v;
    }
    if (v == 0) {
        out += "0.0";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos)) {
        if (c != '.') digits += c;
    }
    int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    const int len = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // position of the decimal point relative to the digits
    if (kk >= len && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - len), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (len > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

}  // namespace base::yaml

namespace base::yaml {

namespace detail {

// Only texts starting with one of these can resolve to something other than a string.
bool may_be_typed(std::string_view text) noexcept {
    if (text.empty()) return true;
    switch (text[0]) {
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
        case '+':
        case '-':
        case '.':
        case '~':
        case 't':
        case 'T':
        case 'f':
        case 'F':
        case 'n':
        case 'N':
            return true;
        default:
            return false;
    }
}

YamlValue resolve_plain_text(std::string_view text) {
    // Most plain scalars are names and addresses: built in place, with no value moved.
    if (!may_be_typed(text)) {
        YamlValue s(text);
        s.set_style(ScalarStyle::Plain);
        return s;
    }
    YamlValue v;
    if (is_null_text(text)) {
        v.set_source_text(text);
    } else if (auto b = parse_bool_text(text)) {
        v = YamlValue(*b);
        v.set_source_text(text);
    } else if (auto i = parse_int_text(text)) {
        if (i->negative) {
            v = YamlValue(static_cast<long long>(0 - i->magnitude));
        } else {
            v = YamlValue(static_cast<unsigned long long>(i->magnitude));
        }
        v.set_source_text(text);
    } else if (auto f = digits_with_leading_zero(text) ? std::nullopt : parse_float_text(text)) {
        v = YamlValue(*f);
        v.set_source_text(text);
    } else {
        v = YamlValue(text);
    }
    v.set_style(ScalarStyle::Plain);
    return v;
}

}  // namespace detail

YamlValue resolve_plain(std::string_view text) {
    return detail::resolve_plain_text(text);
}

}  // namespace base::yaml
