// The one strict JSON pull reader, for records that are judged by the exact form of their
// text: one token of look-ahead, exact number forms and ranges, a nesting limit, and error
// texts of the form
//   invalid type: null, expected a string at line 1 column 12
//   invalid value: integer `65536`, expected u16 at line 1 column 20
//   duplicate field `port` at line 1 column 22
//   unknown variant `Info`, expected one of `DEBUG`, ... at line 1 column 19
// A position is the line and the column of the last byte read.
//
// The tokens come from a lexer that only this reader sees; a faster lexer can take its
// place without a change here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/nesting.hpp"

namespace base::json {

enum class Token : std::uint8_t {
    Null,
    True,
    False,
    String,
    Unsigned,  // a non-negative integer that fits 64 bits
    Integer,   // a negative integer that fits 64 bits, or "-0"
    Float,     // a fraction, an exponent, or an integer too large for 64 bits
    BeginArray,
    BeginObject,
    EndArray,
    EndObject,
    Colon,
    Comma,
    End,
};

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;  // 0 before the first byte of a line
};

// What a generic value does with a repeated object member.
enum class Repeats { LastWins, Refuse };

class Lexer;

class Reader {
  public:
    // `text` is not copied: it must outlive the reader.
    explicit Reader(std::string_view text, int max_depth = static_cast<int>(kMaxNesting));
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next token, scanned once and kept until `bump`. A lexical error is returned.
    Result<Token> peek() {
        // A token already scanned is asked for several times; that stays inline.
        if (peeked_ && token_ >= 0 && !bom_) return static_cast<Token>(token_);
        return scan_next();
    }
    void bump() {
        if (token_ >= 0) peeked_ = false;
    }

    // Values of the peeked token (valid until the next `peek` after a `bump`).
    std::string_view string_value() const;
    std::uint64_t unsigned_value() const;
    std::int64_t integer_value() const;
    double float_value() const;  // infinite when out of range
    // The number exactly as written (for Float tokens and messages).
    std::string number_text() const;
    // Where the reader stands: the end of the last token scanned.
    Position position() const;
    // The bytes of the text after that point, for a reader sizing its storage up front.
    std::size_t bytes_left() const;
    // Those bytes themselves, for a reader that counts what is coming without reading it.
    std::string_view rest() const;

    // An error at the current position: `message` plus " at line L column C".
    Error error(std::string_view message) const;
    // Consumes the peeked value (a whole array or object is only named, not read) and
    // says "invalid type: <what was found>, expected <expected>".
    Error invalid_type(std::string_view expected);
    Error duplicate_field(std::string_view key) const;
    Error unknown_variant(std::string_view text, std::span<const std::string_view> expected) const;

    // Nesting allowance: one level per array or object.
    Status enter();
    void leave();

    // Structure.
    Status colon();
    // Only white space may follow the value just read.
    Status finish();
    // Object walk inside "{": yields the next key (false at "}", which is left for
    // `end_object`). `first` belongs to the caller and starts true.
    Result<bool> next_key(bool& first);
    // The fast form of `next_key` and `colon` for a walk that can guess the next key:
    // when the text holds exactly `,"key":` next (no comma for the first member, no white
    // space, no escape), takes it and returns true; otherwise leaves everything for
    // `next_key`, which gives the same outcome and errors. `key` holds no quote,
    // backslash or control character and outlives its use as `key()`.
    bool take_member(std::string_view key, bool& first);
    // The key just yielded, valid until the next string is read (the member's value may
    // be one): copy it before reading on.
    std::string_view key() const { return key_; }
    // Requires "}" and gives the nesting level back.
    Status end_object();
    // Array walk inside "[": true when an element follows (false at "]", left for
    // `end_array`).
    Result<bool> next_element(bool& first);
    Status end_array();

    // The rest of an array or object whose opening token was taken by begin_array /
    // begin_object: `f` reads each element (`f()`) or member value (`f(key)`, after the
    // colon), then the closing token is required.
    template <class F>
    Status elements(F&& f) {
        bool first = true;
        for (;;) {
            auto more = next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) return end_array();
            if (Status s = f(); !s) return s;
        }
    }
    template <class F>
    Status members(F&& f) {
        bool first = true;
        for (;;) {
            auto more = next_key(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) return end_object();
            std::string name(key_);
            if (Status s = colon(); !s) return s;
            if (Status s = f(std::move(name)); !s) return s;
        }
    }

    // Opens "{" (expected names the record on refusal) or "[" (expected "a sequence").
    Status begin_object(std::string_view expected);
    Status begin_array(std::string_view expected = "a sequence");

    // Scalars at a value position.
    Result<bool> read_bool();
    Status read_string(std::string& out);
    // Exact integers: no fraction, no exponent, within [min, max]. `expected` names the
    // type in messages ("u16", "i64", "isize").
    Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
    Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
    // True (and consumed) when the next value is null.
    Result<bool> take_null();

    // Any JSON value, as a generic value / skipped; both keep the nesting limit. Numbers
    // must be finite. A repeated member keeps its first place and its last value, or is
    // refused with "duplicate key \"k\" in JSON object". When the value is an object,
    // `member_names` receives the names of its own members as written, repeats included.
    Status read_value(nlohmann::ordered_json& out, Repeats repeats = Repeats::LastWins,
                      std::vector<std::string>* member_names = nullptr);
    Status skip_value();

  private:
    Result<Token> scan_next();
    // Scan the next token straight into the look-ahead when it starts with the byte the
    // caller expects there, so the common walk never goes through the scan over every kind
    // of token; a token of another kind is left for `peek`.
    void expect_string();
    void expect_punct(char c, Token t);
    void expect_literal();
    void expect_number();

    std::unique_ptr<Lexer> lexer_;
    std::string_view key_;
    int depth_left_;
    bool bom_;
    bool peeked_ = false;
    int token_ = 0;  // the lexer's last token
};

}  // namespace base::json
