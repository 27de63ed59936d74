// The JSON reader's token source: strict RFC 8259 tokens with their values and positions.
// The reader sees nothing else of the text, so a faster lexer can replace this one.
//
// The common tokens (punctuation, strings without escapes, integers that fit 64 bits) are
// read inline here, so the reader's walks compile into one loop over the text; escapes,
// fractions, exponents and every error go to the out-of-line paths in json_lexer.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json_reader.hpp"
#include "base/utf8.hpp"

namespace base::json {

class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // Scans the next token into `out`; false on a lexical error (see error_message).
    bool scan(Token& out) {
        skip_space();
        if (pos_ >= text_.size()) {
            out = Token::End;
            return true;
        }
        switch (text_[pos_]) {
            case '{':
                ++pos_;
                out = Token::BeginObject;
                return true;
            case '}':
                ++pos_;
                out = Token::EndObject;
                return true;
            case '[':
                ++pos_;
                out = Token::BeginArray;
                return true;
            case ']':
                ++pos_;
                out = Token::EndArray;
                return true;
            case ':':
                ++pos_;
                out = Token::Colon;
                return true;
            case ',':
                ++pos_;
                out = Token::Comma;
                return true;
            case '"':
                out = Token::String;
                return string();
            case 'n':
                return literal("null", Token::Null, out);
            case 't':
                return literal("true", Token::True, out);
            case 'f':
                return literal("false", Token::False, out);
            case '-':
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
                return number(out);
            default:
                ++pos_;
                return fail("invalid literal");
        }
    }

    // Takes `c` when it is the next byte after white space (the same as scanning it as a
    // token); leaves everything as it was otherwise.
    bool take(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Takes `,"key":` (without the comma when `first`) when the text holds exactly that
    // next, with no white space; leaves everything as it was otherwise. `key` holds no
    // quote, backslash or control character, so bytes that match it are that string.
    bool take_member(std::string_view key, bool first) {
        const std::size_t n = key.size();
        const std::size_t at = first ? pos_ : pos_ + 1;
        if (text_.size() - pos_ < n + 3 + (first ? 0 : 1)) return false;
        const char* p = text_.data();
        if ((!first && p[pos_] != ',') || p[at] != '"' || p[at + n + 1] != '"' ||
            p[at + n + 2] != ':')
            return false;
        if (!same_bytes(p + at + 1, key.data(), n)) return false;
        pos_ = at + n + 3;
        return true;
    }

    // The next byte after white space, or 0 at the end.
    char next_byte() {
        skip_space();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    // At a quote / a digit or minus sign / the first letter of a literal (see next_byte).
    bool scan_string(Token& out) {
        out = Token::String;
        return string();
    }
    bool scan_number(Token& out) { return number(out); }
    bool scan_true(Token& out) { return literal("true", Token::True, out); }
    bool scan_false(Token& out) { return literal("false", Token::False, out); }

    std::string_view string_value() const { return value_; }
    std::uint64_t unsigned_value() const { return unsigned_; }
    std::int64_t integer_value() const { return integer_; }
    double float_value() const { return float_; }
    // The last number token exactly as written.
    std::string_view token_text() const { return token_; }
    // The end of what has been read: the last token, or the byte a lexical error names.
    Position position() const { return Position{line_, pos_ - line_start_}; }
    std::size_t bytes_left() const { return text_.size() - pos_; }
    std::string_view rest() const { return text_.substr(pos_); }
    const std::string& error_message() const { return error_; }

    // Skips white space; true when the text ends there. Otherwise `next` gets the
    // position of the byte that follows.
    bool only_space_left(Position& next);

  private:
    // Keys are short: a word or two at a time settles them sooner than a call to memcmp.
    static bool same_bytes(const char* a, const char* b, std::size_t n) {
        if (n >= 8) {
            for (std::size_t i = 0; i + 8 < n; i += 8)
                if (word<std::uint64_t>(a + i) != word<std::uint64_t>(b + i)) return false;
            return word<std::uint64_t>(a + n - 8) == word<std::uint64_t>(b + n - 8);
        }
        if (n >= 4)
            return word<std::uint32_t>(a) == word<std::uint32_t>(b) &&
                   word<std::uint32_t>(a + n - 4) == word<std::uint32_t>(b + n - 4);
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    template <class W>
    static W word(const char* p) {
        W w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }

    void skip_space() {
        // Replies from the core hold no white space between tokens.
        if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return;
        skip_space_run();
    }
    void skip_space_run();
    bool fail(std::string message);
    bool literal(std::string_view word, Token t, Token& out) {
        if (text_.size() - pos_ >= word.size() &&
            std::memcmp(text_.data() + pos_, word.data(), word.size()) == 0) {
            pos_ += word.size();
            out = t;
            return true;
        }
        return bad_literal(word);
    }
    bool bad_literal(std::string_view word);

    bool string() {
        ++pos_;  // the opening quote
        // Most strings hold no escape: they are read in place.
        const std::size_t begin = pos_;
        const bool wide = plain_run();
        if (pos_ < text_.size() && text_[pos_] == '"') {
            value_ = text_.substr(begin, pos_ - begin);
            ++pos_;
            if (wide) return check_utf8();
            return true;
        }
        return escaped_string(begin);
    }
    bool check_utf8();
    bool escaped_string(std::size_t begin);

    // Up to the next quote, backslash or control character; true when a byte above 0x7F
    // was passed.
    bool plain_run() {
        const char* p = text_.data();
        const std::size_t n = text_.size();
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i slash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        unsigned high = 0;
        while (pos_ + 16 <= n) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos_));
            const __m128i stop =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)),
                             _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
            const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
            const auto highs = static_cast<unsigned>(_mm_movemask_epi8(x));
            if (stops) {
                const unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
                high |= highs & ((1u << at) - 1);
                pos_ += at;
                return high != 0;
            }
            high |= highs;
            pos_ += 16;
        }
        bool wide = high != 0;
#else
        bool wide = false;
#endif
        while (pos_ < n) {
            const auto b = static_cast<unsigned char>(p[pos_]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            wide |= b >= 0x80;
            ++pos_;
        }
        return wide;
    }

    bool number(Token& out) {
        // Integers that fit 64 bits, as the core writes its counters and delays; anything
        // else is read again by the full path.
        const std::size_t start = pos_;
        const char* p = text_.data();
        const std::size_t n = text_.size();
        const bool negative = p[pos_] == '-';
        std::size_t i = negative ? pos_ + 1 : pos_;
        std::uint64_t v = 0;
        const std::size_t digits_from = i;
        if (i < n && p[i] == '0') {
            ++i;
        } else {
            // Nineteen digits never overflow; longer ones take the full path.
            while (i < n && i - digits_from < 19 && static_cast<unsigned char>(p[i] - '0') < 10) {
                v = v * 10 + static_cast<unsigned char>(p[i] - '0');
                ++i;
            }
        }
        if (i == digits_from ||
            (i < n && (p[i] == '.' || p[i] == 'e' || p[i] == 'E' ||
                       static_cast<unsigned char>(p[i] - '0') < 10)) ||
            (negative && v > (std::uint64_t{1} << 63))) {
            return full_number(start, out);
        }
        pos_ = i;
        token_ = text_.substr(start, i - start);
        if (negative) {
            integer_ = static_cast<std::int64_t>(0 - v);
            out = Token::Integer;
        } else {
            unsigned_ = v;
            out = Token::Unsigned;
        }
        return true;
    }
    bool full_number(std::size_t start, Token& out);
    bool hex4(unsigned& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::string string_;      // a string with escapes, decoded
    std::string_view value_;  // the last string: in the text when it had no escapes
    std::string_view token_;
    std::uint64_t unsigned_ = 0;
    std::int64_t integer_ = 0;
    double float_ = 0;
    std::string error_;
};

}  // namespace base::json
