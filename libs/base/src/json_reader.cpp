#include "base/json_reader.hpp"

#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json_lexer.hpp"

namespace base::json {

namespace {

constexpr int kLexError = -1;  // below every token, as the inline peek expects

bool integer_form(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

Reader::Reader(std::string_view text, int max_depth)
    : lexer_(std::make_unique<Lexer>(text)),
      depth_left_(max_depth),
      bom_(text.starts_with("\xEF\xBB\xBF")) {}

Reader::~Reader() = default;

Position Reader::position() const {
    return lexer_->position();
}

std::size_t Reader::bytes_left() const {
    return lexer_->bytes_left();
}

std::string_view Reader::rest() const {
    return lexer_->rest();
}

Error Reader::error(std::string_view message) const {
    const Position p = lexer_->position();
    return Error(fmt::format("{} at line {} column {}", message, p.line, p.column));
}

Result<Token> Reader::scan_next() {
    // A byte-order mark is no white space: a reply holds nothing but white space around its value.
    if (bom_) return std::unexpected(Error("expected value at line 1 column 1"));
    if (!peeked_) {
        Token t{};
        token_ = lexer_->scan(t) ? static_cast<int>(t) : kLexError;
        peeked_ = true;
    }
    // The failure is sticky: every later peek reports it again.
    if (token_ == kLexError)
        return std::unexpected(error(fmt::format("syntax error: {}", lexer_->error_message())));
    return static_cast<Token>(token_);
}

[[gnu::always_inline]] inline void Reader::expect_string() {
    if (peeked_ || bom_ || lexer_->next_byte() != '"') return;
    Token t{};
    token_ = lexer_->scan_string(t) ? static_cast<int>(t) : kLexError;
    peeked_ = true;
}

[[gnu::always_inline]] inline void Reader::expect_punct(char c, Token t) {
    if (peeked_ || bom_ || !lexer_->take(c)) return;
    token_ = static_cast<int>(t);
    peeked_ = true;
}

[[gnu::always_inline]] inline void Reader::expect_literal() {
    if (peeked_ || bom_) return;
    Token t{};
    const char c = lexer_->next_byte();
    if (c == 't')
        token_ = lexer_->scan_true(t) ? static_cast<int>(t) : kLexError;
    else if (c == 'f')
        token_ = lexer_->scan_false(t) ? static_cast<int>(t) : kLexError;
    else
        return;
    peeked_ = true;
}

[[gnu::always_inline]] inline void Reader::expect_number() {
    if (peeked_ || bom_) return;
    const char c = lexer_->next_byte();
    if (c != '-' && (c < '0' || c > '9')) return;
    Token t{};
    token_ = lexer_->scan_number(t) ? static_cast<int>(t) : kLexError;
    peeked_ = true;
}

std::string_view Reader::string_value() const {
    return lexer_->string_value();
}
std::uint64_t Reader::unsigned_value() const {
    return lexer_->unsigned_value();
}
std::int64_t Reader::integer_value() const {
    return lexer_->integer_value();
}
double Reader::float_value() const {
    return lexer_->float_value();
}
std::string Reader::number_text() const {
    return std::string(lexer_->token_text());
}

Error Reader::duplicate_field(std::string_view key) const {
    return error(fmt::format("duplicate field `{}`", key));
}

Error Reader::unknown_variant(std::string_view text,
                              std::span<const std::string_view> expected) const {
    std::string list;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i) list += ", ";
        fmt::format_to(std::back_inserter(list), "`{}`", expected[i]);
    }
    return error(fmt::format("unknown variant `{}`, expected one of {}", text, list));
}

Error Reader::invalid_type(std::string_view expected) {
    auto t = peek();
    if (!t) return t.error();
    std::string found;
    switch (*t) {
        case Token::Null:
            found = "null";
            break;
        case Token::True:
            found = "boolean `true`";
            break;
        case Token::False:
            found = "boolean `false`";
            break;
        case Token::String:
            found = fmt::format("string \"{}\"", string_value());
            break;
        case Token::Unsigned:
        case Token::Integer:
            found = fmt::format("integer `{}`", number_text());
            break;
        case Token::Float:
            found = integer_form(number_text()) ? fmt::format("integer `{}`", number_text())
                                                : fmt::format("floating point `{}`", number_text());
            break;
        case Token::BeginArray:
            found = "sequence";
            break;
        case Token::BeginObject:
            found = "map";
            break;
        case Token::End:
            return error("EOF while parsing a value");
        default:
            return error("expected value");
    }
    bump();
    return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

Status Reader::enter() {
    if (--depth_left_ < 0) return std::unexpected(error("recursion limit exceeded"));
    return {};
}

void Reader::leave() {
    ++depth_left_;
}

Status Reader::colon() {
    if (!peeked_ && !bom_ && lexer_->take(':')) return {};
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::Colon) {
        bump();
        return {};
    }
    if (*t == Token::End) return std::unexpected(error("EOF while parsing an object"));
    return std::unexpected(error("expected `:`"));
}

Status Reader::finish() {
    if (bom_) return std::unexpected(Error("expected value at line 1 column 1"));
    Position next;
    if (peeked_) {
        // A token already scanned: it may only be the end.
        auto t = peek();
        if (t && *t == Token::End) return {};
        next = lexer_->position();
    } else if (lexer_->only_space_left(next)) {
        return {};
    }
    return std::unexpected(
        Error(fmt::format("trailing characters at line {} column {}", next.line, next.column)));
}

Result<bool> Reader::next_key(bool& first) {
    if (first)
        expect_string();
    else
        expect_punct(',', Token::Comma);
    // Every object ends here once.
    expect_punct('}', Token::EndObject);
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::EndObject) return false;
    if (!first) {
        if (*t != Token::Comma) {
            if (*t == Token::End) return std::unexpected(error("EOF while parsing an object"));
            return std::unexpected(error("expected `,` or `}`"));
        }
        bump();
        expect_string();
        t = peek();
        if (!t) return std::unexpected(t.error());
        if (*t == Token::EndObject) return std::unexpected(error("trailing comma"));
    }
    first = false;
    if (*t != Token::String) {
        if (*t == Token::End) return std::unexpected(error("EOF while parsing an object"));
        return std::unexpected(error("key must be a string"));
    }
    key_ = string_value();
    bump();
    return true;
}

bool Reader::take_member(std::string_view key, bool& first) {
    if (peeked_ || bom_ || !lexer_->take_member(key, first)) return false;
    key_ = key;
    first = false;
    return true;
}

Status Reader::end_object() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::EndObject) {
        bump();
        leave();
        return {};
    }
    if (*t == Token::End) return std::unexpected(error("EOF while parsing an object"));
    return std::unexpected(error("expected `,` or `}`"));
}

Result<bool> Reader::next_element(bool& first) {
    if (!first) expect_punct(',', Token::Comma);
    expect_punct(']', Token::EndArray);
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::EndArray) return false;
    if (!first) {
        if (*t != Token::Comma) {
            if (*t == Token::End) return std::unexpected(error("EOF while parsing a list"));
            return std::unexpected(error("expected `,` or `]`"));
        }
        bump();
        t = peek();
        if (!t) return std::unexpected(t.error());
        if (*t == Token::EndArray) return std::unexpected(error("trailing comma"));
    }
    first = false;
    if (*t == Token::End) return std::unexpected(error("EOF while parsing a list"));
    return true;
}

Status Reader::end_array() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::EndArray) {
        bump();
        leave();
        return {};
    }
    if (*t == Token::End) return std::unexpected(error("EOF while parsing a list"));
    // More elements than the record has fields.
    return std::unexpected(error("trailing characters"));
}

Status Reader::begin_object(std::string_view expected) {
    expect_punct('{', Token::BeginObject);
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::BeginObject) return std::unexpected(invalid_type(expected));
    bump();
    return enter();
}

Status Reader::begin_array(std::string_view expected) {
    expect_punct('[', Token::BeginArray);
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::BeginArray) return std::unexpected(invalid_type(expected));
    bump();
    return enter();
}

Result<bool> Reader::read_bool() {
    expect_literal();
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::True || *t == Token::False) {
        bump();
        return *t == Token::True;
    }
    return std::unexpected(invalid_type("a boolean"));
}

Status Reader::read_string(std::string& out) {
    expect_string();
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::String) return std::unexpected(invalid_type("a string"));
    // Records read into fresh strings, where building one is much cheaper than assigning.
    if (out.empty())
        out = std::string(string_value());
    else
        out.assign(string_value());
    bump();
    return {};
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
    expect_number();
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::Unsigned) {
        const auto v = unsigned_value();
        if (v > max) {
            auto e = error(fmt::format("invalid value: integer `{}`, expected {}", v, expected));
            bump();
            return std::unexpected(e);
        }
        bump();
        return v;
    }
    // A minus sign (also "-0") or an integer past 64 bits is out of range; a fraction
    // or an exponent is another type.
    if (*t == Token::Integer || (*t == Token::Float && integer_form(number_text()))) {
        auto e =
            error(fmt::format("invalid value: integer `{}`, expected {}", number_text(), expected));
        bump();
        return std::unexpected(e);
    }
    return std::unexpected(invalid_type(expected));
}

Result<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max,
                                         std::string_view expected) {
    expect_number();
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    bool in_range = false;
    std::int64_t v = 0;
    if (*t == Token::Unsigned) {
        const auto u = unsigned_value();
        in_range = u <= static_cast<std::uint64_t>(max);
        v = static_cast<std::int64_t>(u);
    } else if (*t == Token::Integer) {
        v = integer_value();
        in_range = v >= min && v <= max;
    } else if (!(*t == Token::Float && integer_form(number_text()))) {
        return std::unexpected(invalid_type(expected));
    }
    if (!in_range) {
        auto e =
            error(fmt::format("invalid value: integer `{}`, expected {}", number_text(), expected));
        bump();
        return std::unexpected(e);
    }
    bump();
    return v;
}

Result<bool> Reader::take_null() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Null) return false;
    bump();
    return true;
}

Status Reader::read_value(nlohmann::ordered_json& out, Repeats repeats,
                          std::vector<std::string>* member_names) {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    switch (*t) {
        case Token::Null:
            out = nullptr;
            break;
        case Token::True:
            out = true;
            break;
        case Token::False:
            out = false;
            break;
        case Token::String:
            out = std::string(string_value());
            break;
        case Token::Unsigned:
            out = unsigned_value();
            break;
        case Token::Integer:
            out = integer_value();
            break;
        case Token::Float: {
            const double d = float_value();
            if (!std::isfinite(d)) return std::unexpected(error("number out of range"));
            out = d;
            break;
        }
        case Token::BeginArray: {
            if (auto s = begin_array(); !s) return s;
            out = nlohmann::ordered_json::array();
            return elements([&]() -> Status {
                nlohmann::ordered_json element;
                if (auto s = read_value(element, repeats); !s) return s;
                out.push_back(std::move(element));
                return {};
            });
        }
        case Token::BeginObject: {
            if (auto s = begin_object("a map"); !s) return s;
            out = nlohmann::ordered_json::object();
            // The ordered map's own lookup is linear and a reply can hold ten thousand
            // members, so members are placed by an index of their own.
            using Members = std::vector<std::pair<const std::string, nlohmann::ordered_json>>;
            auto& placed = static_cast<Members&>(out.get_ref<nlohmann::ordered_json::object_t&>());
            std::unordered_map<std::string, std::size_t> index;
            return members([&](std::string k) -> Status {
                if (member_names) member_names->push_back(k);
                nlohmann::ordered_json member;
                if (auto s = read_value(member, repeats); !s) return s;
                auto [it, fresh] = index.try_emplace(k, placed.size());
                if (fresh) {
                    placed.emplace_back(std::move(k), std::move(member));
                } else if (repeats == Repeats::Refuse) {
                    return std::unexpected(
                        Error(fmt::format("duplicate key \"{}\" in JSON object", k)));
                } else {
                    placed[it->second].second = std::move(member);
                }
                return {};
            });
        }
        case Token::End:
            return std::unexpected(error("EOF while parsing a value"));
        default:
            return std::unexpected(error("expected value"));
    }
    bump();
    return {};
}

Status Reader::skip_value() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    switch (*t) {
        case Token::Null:
        case Token::True:
        case Token::False:
        case Token::String:
        case Token::Unsigned:
        case Token::Integer:
            bump();
            return {};
        case Token::Float:
            if (!std::isfinite(float_value())) return std::unexpected(error("number out of range"));
            bump();
            return {};
        case Token::BeginArray:
            if (auto s = begin_array(); !s) return s;
            return elements([&] { return skip_value(); });
        case Token::BeginObject:
            if (auto s = begin_object("a map"); !s) return s;
            return members([&](std::string) { return skip_value(); });
        case Token::End:
            return std::unexpected(error("EOF while parsing a value"));
        default:
            return std::unexpected(error("expected value"));
    }
}

}  // namespace base::json
