#include "json_lexer.hpp"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace base::json {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

void Lexer::skip_space_run() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '\n') {
            ++line_;
            line_start_ = ++pos_;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
        } else {
            return;
        }
    }
}

bool Lexer::only_space_left(Position& next) {
    skip_space();
    if (pos_ >= text_.size()) return true;
    next = Position{line_, pos_ - line_start_ + 1};
    return false;
}

bool Lexer::fail(std::string message) {
    error_ = std::move(message);
    return false;
}

bool Lexer::bad_literal(std::string_view word) {
    for (char w : word) {
        if (pos_ >= text_.size() || text_[pos_] != w) {
            if (pos_ < text_.size()) ++pos_;
            return fail("invalid literal");
        }
        ++pos_;
    }
    return fail("invalid literal");  // unreachable: the fast path took a whole word
}

bool Lexer::hex4(unsigned& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
        const int d = pos_ < text_.size() ? text::hex_value(text_[pos_]) : -1;
        if (d < 0) {
            if (pos_ < text_.size()) ++pos_;
            return fail("invalid string: '\\u' must be followed by 4 hex digits");
        }
        out = out * 16 + static_cast<unsigned>(d);
        ++pos_;
    }
    return true;
}

bool Lexer::check_utf8() {
    if (utf8::first_invalid(value_)) return fail("invalid string: ill-formed UTF-8 byte");
    return true;
}

bool Lexer::escaped_string(std::size_t begin) {
    string_.assign(text_, begin, pos_ - begin);
    for (bool first = true;; first = false) {
        // Copy the run up to the next quote, backslash or control character at once.
        if (!first) {
            const std::size_t start = pos_;
            plain_run();
            string_.append(text_, start, pos_ - start);
        }
        if (pos_ >= text_.size()) return fail("invalid string: missing closing quote");
        const char c = text_[pos_++];
        if (c == '"') break;
        if (c != '\\') {
            return fail(fmt::format("invalid string: control character U+{:04X} must be escaped",
                                    static_cast<unsigned char>(c)));
        }
        if (pos_ >= text_.size()) return fail("invalid string: missing closing quote");
        switch (text_[pos_++]) {
            case '"':
                string_ += '"';
                break;
            case '\\':
                string_ += '\\';
                break;
            case '/':
                string_ += '/';
                break;
            case 'b':
                string_ += '\b';
                break;
            case 'f':
                string_ += '\f';
                break;
            case 'n':
                string_ += '\n';
                break;
            case 'r':
                string_ += '\r';
                break;
            case 't':
                string_ += '\t';
                break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned lo = 0;
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        return fail(
                            "invalid string: surrogate U+D800..U+DBFF must be followed by "
                            "U+DC00..U+DFFF");
                    }
                    pos_ += 2;
                    if (!hex4(lo)) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) {
                        return fail(
                            "invalid string: surrogate U+D800..U+DBFF must be followed by "
                            "U+DC00..U+DFFF");
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail(
                        "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
                }
                utf8::append(string_, cp);
                break;
            }
            default:
                return fail("invalid string: forbidden character after backslash");
        }
    }
    value_ = string_;
    // Escapes always give well-formed text, so checking the result checks the source.
    if (utf8::first_invalid(string_)) return fail("invalid string: ill-formed UTF-8 byte");
    return true;
}

bool Lexer::full_number(std::size_t start, Token& out) {
    pos_ = start;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    auto digits = [&] {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    };
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
        if (pos_ < text_.size()) ++pos_;
        return fail("invalid number; expected digit after '-'");
    }
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        digits();
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        integral = false;
        ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
            if (pos_ < text_.size()) ++pos_;
            return fail("invalid number; expected digit after '.'");
        }
        digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integral = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
            if (pos_ < text_.size()) ++pos_;
            return fail("invalid number; expected digit after exponent");
        }
        digits();
    }
    token_ = text_.substr(start, pos_ - start);
    const char* first = token_.data();
    const char* last = first + token_.size();
    if (integral) {
        if (negative) {
            auto [p, ec] = std::from_chars(first, last, integer_);
            if (ec == std::errc() && p == last) {
                out = Token::Integer;
                return true;
            }
        } else {
            auto [p, ec] = std::from_chars(first, last, unsigned_);
            if (ec == std::errc() && p == last) {
                out = Token::Unsigned;
                return true;
            }
        }
    }
    out = Token::Float;
    const char* body = negative ? first + 1 : first;
    double v = 0;
    auto [p, ec] = std::from_chars(body, last, v);
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as zero, too large as infinity (which readers refuse); strtod
        // knows which, in the C locale whatever the process's locale says.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        const std::string copy(body, last);
        v = strtod_l(copy.c_str(), nullptr, c_locale);
    }
    float_ = negative ? -v : v;
    return true;
}

}  // namespace base::json
