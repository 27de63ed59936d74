#include "dravlin/json_reader.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace dravlin::json {

namespace {

using Adapter = nlohmann::detail::iterator_input_adapter<const char*>;
using Lexer = nlohmann::detail::lexer<nlohmann::ordered_json, Adapter>;
using Tok = Lexer::token_type;

bool integer_form(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

struct Reader::Impl {
    explicit Impl(std::string_view text)
        : lexer(Adapter(text.data(), text.data() + text.size())), bom(text.starts_with("\xEF\xBB\xBF")) {}

    Lexer lexer;
    // The lexer would skip a byte-order mark; a reply may hold nothing but white space
    // around its value.
    bool bom;
    Tok tok = Tok::uninitialized;
    bool peeked = false;
};

Reader::Reader(std::string_view text, int max_depth)
    : impl_(std::make_unique<Impl>(text)), depth_left_(max_depth) {}

Reader::~Reader() = default;

base::Error Reader::error(std::string_view message) const {
    const auto pos = impl_->lexer.get_position();
    return base::Error(
        fmt::format("{} at line {} column {}", message, pos.lines_read + 1, pos.chars_read_current_line));
}

base::Result<Token> Reader::peek() {
    if (impl_->bom) return std::unexpected(base::Error("expected value at line 1 column 1"));
    if (!impl_->peeked) {
        impl_->tok = impl_->lexer.scan();
        impl_->peeked = true;
    }
    switch (impl_->tok) {
        case Tok::literal_null: return Token::Null;
        case Tok::literal_true: return Token::True;
        case Tok::literal_false: return Token::False;
        case Tok::value_string: return Token::String;
        case Tok::value_unsigned: return Token::Unsigned;
        case Tok::value_integer: return Token::Integer;
        case Tok::value_float: return Token::Float;
        case Tok::begin_array: return Token::BeginArray;
        case Tok::begin_object: return Token::BeginObject;
        case Tok::end_array: return Token::EndArray;
        case Tok::end_object: return Token::EndObject;
        case Tok::name_separator: return Token::Colon;
        case Tok::value_separator: return Token::Comma;
        case Tok::end_of_input: return Token::End;
        default: break;
    }
    // Keep the failure sticky: every later peek reports it again.
    return std::unexpected(error(fmt::format("syntax error: {}", impl_->lexer.get_error_message())));
}

void Reader::bump() { impl_->peeked = false; }

std::string_view Reader::string_value() const { return impl_->lexer.get_string(); }
std::uint64_t Reader::unsigned_value() const { return impl_->lexer.get_number_unsigned(); }
std::int64_t Reader::integer_value() const { return impl_->lexer.get_number_integer(); }
std::string Reader::number_text() const { return impl_->lexer.get_token_string(); }

base::Error Reader::duplicate_field(std::string_view key) const {
    return error(fmt::format("duplicate field `{}`", key));
}

base::Error Reader::unknown_variant(std::string_view text, std::span<const std::string_view> expected) const {
    std::string list;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i) list += ", ";
        fmt::format_to(std::back_inserter(list), "`{}`", expected[i]);
    }
    return error(fmt::format("unknown variant `{}`, expected one of {}", text, list));
}

base::Error Reader::invalid_type(std::string_view expected) {
    auto t = peek();
    if (!t) return t.error();
    std::string found;
    switch (*t) {
        case Token::Null: found = "null"; break;
        case Token::True: found = "boolean `true`"; break;
        case Token::False: found = "boolean `false`"; break;
        case Token::String: found = fmt::format("string \"{}\"", string_value()); break;
        case Token::Unsigned:
        case Token::Integer: found = fmt::format("integer `{}`", number_text()); break;
        case Token::Float:
            found = integer_form(number_text()) ? fmt::format("integer `{}`", number_text())
                                                : fmt::format("floating point `{}`", number_text());
            break;
        case Token::BeginArray: found = "sequence"; break;
        case Token::BeginObject: found = "map"; break;
        case Token::End: return error("EOF while parsing a value");
        default: return error("expected value");
    }
    bump();
    return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

base::Status Reader::enter() {
    if (--depth_left_ < 0) return std::unexpected(error("recursion limit exceeded"));
    return {};
}

void Reader::leave() { ++depth_left_; }

base::Status Reader::colon() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::Colon) {
        bump();
        return {};
    }
    if (*t == Token::End) return std::unexpected(error("EOF while parsing an object"));
    return std::unexpected(error("expected `:`"));
}

base::Status Reader::finish() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::End) return std::unexpected(error("trailing characters"));
    return {};
}

base::Result<bool> Reader::next_key(bool& first) {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::EndObject) return false;
    if (!first) {
        if (*t != Token::Comma) {
            if (*t == Token::End) return std::unexpected(error("EOF while parsing an object"));
            return std::unexpected(error("expected `,` or `}`"));
        }
        bump();
        t = peek();
        if (!t) return std::unexpected(t.error());
        if (*t == Token::EndObject) return std::unexpected(error("trailing comma"));
    }
    first = false;
    if (*t != Token::String) {
        if (*t == Token::End) return std::unexpected(error("EOF while parsing an object"));
        return std::unexpected(error("key must be a string"));
    }
    key_.assign(string_value());
    bump();
    return true;
}

base::Status Reader::end_object() {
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

base::Result<bool> Reader::next_element(bool& first) {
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

base::Status Reader::end_array() {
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

base::Status Reader::begin_object(std::string_view expected) {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::BeginObject) return std::unexpected(invalid_type(expected));
    bump();
    return enter();
}

base::Status Reader::begin_array(std::string_view expected) {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::BeginArray) return std::unexpected(invalid_type(expected));
    bump();
    return enter();
}

base::Result<bool> Reader::read_bool() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::True || *t == Token::False) {
        bump();
        return *t == Token::True;
    }
    return std::unexpected(invalid_type("a boolean"));
}

base::Status Reader::read_string(std::string& out) {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::String) return std::unexpected(invalid_type("a string"));
    out.assign(string_value());
    bump();
    return {};
}

base::Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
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
        auto e = error(fmt::format("invalid value: integer `{}`, expected {}", number_text(), expected));
        bump();
        return std::unexpected(e);
    }
    return std::unexpected(invalid_type(expected));
}

base::Result<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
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
        auto e = error(fmt::format("invalid value: integer `{}`, expected {}", number_text(), expected));
        bump();
        return std::unexpected(e);
    }
    bump();
    return v;
}

base::Result<bool> Reader::take_null() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Null) return false;
    bump();
    return true;
}

base::Status Reader::read_value(nlohmann::ordered_json& out) {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    switch (*t) {
        case Token::Null: out = nullptr; break;
        case Token::True: out = true; break;
        case Token::False: out = false; break;
        case Token::String: out = std::string(string_value()); break;
        case Token::Unsigned: out = unsigned_value(); break;
        case Token::Integer: out = integer_value(); break;
        case Token::Float: {
            const double d = impl_->lexer.get_number_float();
            if (!std::isfinite(d)) return std::unexpected(error("number out of range"));
            out = d;
            break;
        }
        case Token::BeginArray: {
            bump();
            if (auto s = enter(); !s) return s;
            out = nlohmann::ordered_json::array();
            bool first = true;
            while (true) {
                auto more = next_element(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                nlohmann::ordered_json element;
                if (auto s = read_value(element); !s) return s;
                out.push_back(std::move(element));
            }
            return end_array();
        }
        case Token::BeginObject: {
            bump();
            if (auto s = enter(); !s) return s;
            out = nlohmann::ordered_json::object();
            bool first = true;
            while (true) {
                auto more = next_key(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                std::string k = key_;
                if (auto s = colon(); !s) return s;
                nlohmann::ordered_json member;
                if (auto s = read_value(member); !s) return s;
                // A repeated key keeps its last value, as with the records' own members.
                out[std::move(k)] = std::move(member);
            }
            return end_object();
        }
        case Token::End: return std::unexpected(error("EOF while parsing a value"));
        default: return std::unexpected(error("expected value"));
    }
    bump();
    return {};
}

base::Status Reader::skip_value() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    switch (*t) {
        case Token::Null:
        case Token::True:
        case Token::False:
        case Token::String:
        case Token::Unsigned:
        case Token::Integer: bump(); return {};
        case Token::Float:
            if (!std::isfinite(impl_->lexer.get_number_float())) return std::unexpected(error("number out of range"));
            bump();
            return {};
        case Token::BeginArray: {
            bump();
            if (auto s = enter(); !s) return s;
            bool first = true;
            while (true) {
                auto more = next_element(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                if (auto s = skip_value(); !s) return s;
            }
            return end_array();
        }
        case Token::BeginObject: {
            bump();
            if (auto s = enter(); !s) return s;
            bool first = true;
            while (true) {
                auto more = next_key(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                if (auto s = colon(); !s) return s;
                if (auto s = skip_value(); !s) return s;
            }
            return end_object();
        }
        case Token::End: return std::unexpected(error("EOF while parsing a value"));
        default: return std::unexpected(error("expected value"));
    }
}

}  // namespace dravlin::json
