// A strict pull reader over one JSON text, for the records of the core's replies.
//
// Tokens come from nlohmann-json's lexer (escapes, UTF-8 checks, number scanning);
// this layer adds what the records need on top: one token of look-ahead, exact number
// forms and ranges, a nesting limit, and error texts of the form
//   invalid type: null, expected a string at line 1 column 12
//   invalid value: integer `65536`, expected u16 at line 1 column 20
//   duplicate field `port` at line 1 column 22
//   unknown variant `Info`, expected one of `DEBUG`, ... at line 1 column 19
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace dravlin::json {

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

inline constexpr int kMaxDepth = 128;

class Reader {
public:
    // `text` is not copied: it must outlive the reader.
    explicit Reader(std::string_view text, int max_depth = kMaxDepth);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next token, scanned once and kept until `bump`. A lexical error is returned.
    base::Result<Token> peek();
    void bump();

    // Values of the peeked token (valid until the next `peek` after a `bump`).
    std::string_view string_value() const;
    std::uint64_t unsigned_value() const;
    std::int64_t integer_value() const;
    // The number exactly as written (for Float tokens and messages).
    std::string number_text() const;

    // An error at the current position: `message` plus " at line L column C".
    base::Error error(std::string_view message) const;
    // Consumes the peeked value (a whole array or object is only named, not read) and
    // says "invalid type: <what was found>, expected <expected>".
    base::Error invalid_type(std::string_view expected);
    base::Error duplicate_field(std::string_view key) const;
    base::Error unknown_variant(std::string_view text, std::span<const std::string_view> expected) const;

    // Nesting allowance: one level per array or object.
    base::Status enter();
    void leave();

    // Structure.
    base::Status colon();
    // Only white space may follow the value just read.
    base::Status finish();
    // Object walk inside "{": yields the next key (false at "}", which is left for
    // `end_object`). `first` belongs to the caller and starts true.
    base::Result<bool> next_key(bool& first);
    std::string_view key() const { return key_; }
    // Requires "}" and gives the nesting level back.
    base::Status end_object();
    // Array walk inside "[": true when an element follows (false at "]", left for
    // `end_array`).
    base::Result<bool> next_element(bool& first);
    base::Status end_array();

    // Opens "{" (expected names the record on refusal) or "[" (expected "a sequence").
    base::Status begin_object(std::string_view expected);
    base::Status begin_array(std::string_view expected = "a sequence");

    // Scalars at a value position.
    base::Result<bool> read_bool();
    base::Status read_string(std::string& out);
    // Exact integers: no fraction, no exponent, within [min, max]. `expected` names the
    // type in messages ("u16", "i64", "isize").
    base::Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
    base::Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
    // True (and consumed) when the next value is null.
    base::Result<bool> take_null();

    // Any JSON value, as a generic value / skipped; both keep the nesting limit.
    base::Status read_value(nlohmann::ordered_json& out);
    base::Status skip_value();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string key_;
    int depth_left_;
};

}  // namespace dravlin::json
