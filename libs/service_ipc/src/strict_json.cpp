#include "base/utf8.hpp"
#include "strict_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace tarnwick_service_ipc::json {

namespace {

class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}

    Value document() {
        skip_ws();
        if (at_end()) error("EOF while parsing a value");
        Value v = value(0);
        skip_ws();
        if (!at_end()) error("trailing characters", true);
        return v;
    }

private:
    static constexpr int kMaxDepth = 128;

    bool at_end() const { return i_ >= t_.size(); }
    char peek() const { return t_[i_]; }
    void advance() {
        if (t_[i_] == '\n') {
            ++line_;
            col_ = 0;
        } else {
            ++col_;
        }
        ++i_;
    }
    [[noreturn]] void error(std::string_view what, bool include_current = false) {
        std::size_t col = col_ + (include_current && !at_end() ? 1 : 0);
        throw DecodeError{fmt::format("{} at line {} column {}", what, line_, col)};
    }
    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            advance();
    }
    void expect_literal(std::string_view lit) {
        for (char c : lit) {
            if (at_end()) error("EOF while parsing a value");
            if (peek() != c) error("expected ident", true);
            advance();
        }
    }
    Pos pos() const { return Pos{line_, col_}; }

    Value value(int depth) {
        if (depth > kMaxDepth) error("recursion limit exceeded", true);
        Value v;
        char c = peek();
        switch (c) {
            case 'n': expect_literal("null"); v.kind = Value::Kind::Null; break;
            case 't': expect_literal("true"); v.kind = Value::Kind::Bool; v.boolean = true; break;
            case 'f': expect_literal("false"); v.kind = Value::Kind::Bool; break;
            case '"': v.kind = Value::Kind::String; v.text = string(); break;
            case '[': array(v, depth); break;
            case '{': object(v, depth); break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    number(v);
                } else {
                    error("expected value", true);
                }
        }
        v.end = pos();
        return v;
    }

    void array(Value& v, int depth) {
        v.kind = Value::Kind::Array;
        advance();
        skip_ws();
        if (at_end()) error("EOF while parsing a list");
        if (peek() == ']') {
            advance();
            return;
        }
        for (;;) {
            skip_ws();
            if (at_end()) error("EOF while parsing a list");
            v.items.push_back(value(depth + 1));
            skip_ws();
            if (at_end()) error("EOF while parsing a list");
            if (peek() == ',') {
                advance();
                skip_ws();
                if (!at_end() && peek() == ']') error("trailing comma", true);
                continue;
            }
            if (peek() == ']') {
                advance();
                return;
            }
            error("expected `,` or `]`", true);
        }
    }

    void object(Value& v, int depth) {
        v.kind = Value::Kind::Object;
        advance();
        skip_ws();
        if (at_end()) error("EOF while parsing an object");
        if (peek() == '}') {
            advance();
            return;
        }
        for (;;) {
            skip_ws();
            if (at_end()) error("EOF while parsing an object");
            if (peek() != '"') error("key must be a string", true);
            std::string key = string();
            skip_ws();
            if (at_end()) error("EOF while parsing an object");
            if (peek() != ':') error("expected `:`", true);
            advance();
            skip_ws();
            if (at_end()) error("EOF while parsing a value");
            v.members.emplace_back(std::move(key), value(depth + 1));
            skip_ws();
            if (at_end()) error("EOF while parsing an object");
            if (peek() == ',') {
                advance();
                skip_ws();
                if (!at_end() && peek() == '}') error("trailing comma", true);
                continue;
            }
            if (peek() == '}') {
                advance();
                return;
            }
            error("expected `,` or `}`", true);
        }
    }

    void number(Value& v) {
        std::size_t start = i_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            advance();
        }
        if (at_end()) error("EOF while parsing a value");
        if (peek() == '0') {
            advance();
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        } else {
            error("invalid number", true);
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            advance();
            if (at_end() || !(peek() >= '0' && peek() <= '9')) error("invalid number", true);
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (at_end() || !(peek() >= '0' && peek() <= '9')) error("invalid number", true);
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        v.text = std::string(t_.substr(start, i_ - start));
        if (!is_float) {
            if (negative) {
                std::int64_t x = 0;
                auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), x);
                if (r.ec == std::errc()) {
                    v.kind = Value::Kind::Negative;
                    v.i = x;
                    return;
                }
            } else {
                std::uint64_t x = 0;
                auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), x);
                if (r.ec == std::errc()) {
                    v.kind = Value::Kind::Unsigned;
                    v.u = x;
                    return;
                }
            }
        }
        v.kind = Value::Kind::Float;
        v.f = std::strtod(v.text.c_str(), nullptr);
        if (!std::isfinite(v.f)) error("number out of range");
    }

    unsigned hex4() {
        unsigned cp = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) error("EOF while parsing a string");
            char c = peek();
            unsigned d;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
            else error("invalid escape", true);
            cp = cp * 16 + d;
            advance();
        }
        return cp;
    }

    std::string string() {
        advance();  // opening quote
        std::string out;
        for (;;) {
            if (at_end()) error("EOF while parsing a string");
            char c = peek();
            if (c == '"') {
                advance();
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                error("control character (\\u0000-\\u001F) found while parsing a string", true);
            if (c != '\\') {
                out += c;
                advance();
                continue;
            }
            advance();
            if (at_end()) error("EOF while parsing a string");
            char e = peek();
            advance();
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (at_end() || peek() != '\\') error("lone leading surrogate in hex escape");
                        advance();
                        if (at_end() || peek() != 'u') error("lone leading surrogate in hex escape");
                        advance();
                        unsigned lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) error("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        error("lone leading surrogate in hex escape");
                    }
                    base::utf8::append(out, cp);
                    break;
                }
                default: error("invalid escape");
            }
        }
    }

    std::string_view t_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t col_ = 0;
};

}  // namespace

base::Result<Value> parse(std::string_view text) {
    return decode([&] { return Parser(text).document(); });
}

std::string position_suffix(const Pos& p) {
    return fmt::format(" at line {} column {}", p.line, p.column);
}

void fail_at(const Value& at, std::string message) {
    throw DecodeError{message + position_suffix(at.end)};
}

std::string unexpected(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: return "invalid type: null";
        case Value::Kind::Bool: return fmt::format("invalid type: boolean `{}`", v.boolean);
        case Value::Kind::Unsigned: return fmt::format("invalid type: integer `{}`", v.u);
        case Value::Kind::Negative: return fmt::format("invalid type: integer `{}`", v.i);
        case Value::Kind::Float: return fmt::format("invalid type: floating point `{}`", v.text);
        case Value::Kind::String: return fmt::format("invalid type: string \"{}\"", v.text);
        case Value::Kind::Array: return "invalid type: sequence";
        case Value::Kind::Object: return "invalid type: map";
    }
    return "invalid type";
}

std::uint64_t read_unsigned(const Value& v, std::uint64_t max, std::string_view expected) {
    if (v.kind == Value::Kind::Unsigned) {
        if (v.u > max) fail_at(v, fmt::format("invalid value: integer `{}`, expected {}", v.u, expected));
        return v.u;
    }
    if (v.kind == Value::Kind::Negative)
        fail_at(v, fmt::format("invalid value: integer `{}`, expected {}", v.i, expected));
    fail_at(v, fmt::format("{}, expected {}", unexpected(v), expected));
}

bool read_bool(const Value& v) {
    if (v.kind != Value::Kind::Bool) fail_at(v, unexpected(v) + ", expected a boolean");
    return v.boolean;
}

std::string read_string(const Value& v) {
    if (v.kind != Value::Kind::String) fail_at(v, unexpected(v) + ", expected a string");
    return v.text;
}

std::string variant_list(std::span<const std::string_view> cases) {
    std::string out;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        if (k > 0) out += ", ";
        out += fmt::format("`{}`", cases[k]);
    }
    return out;
}

namespace {
std::size_t match_case(const Value& tag_value, std::span<const std::string_view> cases) {
    if (tag_value.kind != Value::Kind::String)
        fail_at(tag_value, unexpected(tag_value) + ", expected variant identifier");
    for (std::size_t k = 0; k < cases.size(); ++k) {
        if (cases[k] == tag_value.text) return k;
    }
    fail_at(tag_value, fmt::format("unknown variant `{}`, expected one of {}", tag_value.text,
                                   variant_list(cases)));
}
}  // namespace

TagRead read_tag(const Value& v, std::string_view tag, std::string_view enum_name,
                 std::span<const std::string_view> cases) {
    if (v.kind == Value::Kind::Object) {
        const Value* found = nullptr;
        for (const auto& [name, value] : v.members) {
            if (name != tag) continue;
            if (found != nullptr) fail_at(value, fmt::format("duplicate field `{}`", tag));
            found = &value;
        }
        if (found == nullptr) fail_at(v, fmt::format("missing field `{}`", tag));
        return TagRead{match_case(*found, cases), v};
    }
    if (v.kind == Value::Kind::Array) {
        if (v.items.empty())
            fail_at(v, fmt::format("invalid length 0, expected internally tagged enum {}", enum_name));
        TagRead out{match_case(v.items.front(), cases), Value{}};
        out.rest.kind = Value::Kind::Array;
        out.rest.items.assign(v.items.begin() + 1, v.items.end());
        out.rest.end = v.end;
        return out;
    }
    fail_at(v, fmt::format("{}, expected internally tagged enum {}", unexpected(v), enum_name));
}

}  // namespace tarnwick_service_ipc::json
