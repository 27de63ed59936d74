// The JSON reader's token source: strict RFC 8259 tokens with their values and positions.
// The reader sees nothing else of the text, so a faster lexer can replace this one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"

namespace base::json {

class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // Scans the next token into `out`; false on a lexical error (see error_message).
    bool scan(Token& out);

    std::string_view string_value() const { return value_; }
    std::uint64_t unsigned_value() const { return unsigned_; }
    std::int64_t integer_value() const { return integer_; }
    double float_value() const { return float_; }
    // The last number token exactly as written.
    std::string_view token_text() const { return token_; }
    // The end of what has been read: the last token, or the byte a lexical error names.
    Position position() const { return Position{line_, pos_ - line_start_}; }
    const std::string& error_message() const { return error_; }

    // Skips white space; true when the text ends there. Otherwise `next` gets the
    // position of the byte that follows.
    bool only_space_left(Position& next);

  private:
    void skip_space();
    bool fail(std::string message);
    bool literal(std::string_view word, Token t, Token& out);
    bool string();
    bool plain_run();
    bool number(Token& out);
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
