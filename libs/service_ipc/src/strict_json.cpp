#include "strict_json.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/json_reader.hpp"

namespace tarnwick_service_ipc::json {

namespace {

using base::json::Reader;
using base::json::Token;

[[noreturn]] void rethrow(const base::Error& e) {
    throw DecodeError{e.message()};
}

void check(const base::Status& s) {
    if (!s) rethrow(s.error());
}

Pos pos_of(const Reader& r) {
    const base::json::Position p = r.position();
    return Pos{p.line, p.column};
}

// The value at the reader's position, with the place where each value ends.
Value read(Reader& r) {
    auto t = r.peek();
    if (!t) rethrow(t.error());
    Value v;
    switch (*t) {
        case Token::Null:
            v.kind = Value::Kind::Null;
            break;
        case Token::True:
        case Token::False:
            v.kind = Value::Kind::Bool;
            v.boolean = *t == Token::True;
            break;
        case Token::String:
            v.kind = Value::Kind::String;
            v.text = r.string_value();
            break;
        case Token::Unsigned:
            v.kind = Value::Kind::Unsigned;
            v.u = r.unsigned_value();
            v.text = r.number_text();
            break;
        case Token::Integer:
            v.kind = Value::Kind::Negative;
            v.i = r.integer_value();
            v.text = r.number_text();
            break;
        case Token::Float:
            v.kind = Value::Kind::Float;
            v.f = r.float_value();
            v.text = r.number_text();
            if (!std::isfinite(v.f)) rethrow(r.error("number out of range"));
            break;
        case Token::BeginArray:
            check(r.begin_array());
            v.kind = Value::Kind::Array;
            check(r.elements([&] {
                v.items.push_back(read(r));
                return base::Status{};
            }));
            v.end = pos_of(r);
            return v;
        case Token::BeginObject:
            check(r.begin_object("a map"));
            v.kind = Value::Kind::Object;
            check(r.members([&](std::string name) {
                v.members.emplace_back(std::move(name), read(r));
                return base::Status{};
            }));
            v.end = pos_of(r);
            return v;
        case Token::End:
            rethrow(r.error("EOF while parsing a value"));
        default:
            rethrow(r.error("expected value"));
    }
    r.bump();
    v.end = pos_of(r);
    return v;
}

}  // namespace

base::Result<Value> parse(std::string_view text) {
    return decode([&] {
        Reader r(text);
        Value v = read(r);
        check(r.finish());
        return v;
    });
}

std::string position_suffix(const Pos& p) {
    return fmt::format(" at line {} column {}", p.line, p.column);
}

void fail_at(const Value& at, std::string message) {
    throw DecodeError{message + position_suffix(at.end)};
}

std::string unexpected(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null:
            return "invalid type: null";
        case Value::Kind::Bool:
            return fmt::format("invalid type: boolean `{}`", v.boolean);
        case Value::Kind::Unsigned:
            return fmt::format("invalid type: integer `{}`", v.u);
        case Value::Kind::Negative:
            return fmt::format("invalid type: integer `{}`", v.i);
        case Value::Kind::Float:
            return fmt::format("invalid type: floating point `{}`", v.text);
        case Value::Kind::String:
            return fmt::format("invalid type: string \"{}\"", v.text);
        case Value::Kind::Array:
            return "invalid type: sequence";
        case Value::Kind::Object:
            return "invalid type: map";
    }
    return "invalid type";
}

std::uint64_t read_unsigned(const Value& v, std::uint64_t max, std::string_view expected) {
    if (v.kind == Value::Kind::Unsigned) {
        if (v.u > max)
            fail_at(v, fmt::format("invalid value: integer `{}`, expected {}", v.u, expected));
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
            fail_at(v,
                    fmt::format("invalid length 0, expected internally tagged enum {}", enum_name));
        TagRead out{match_case(v.items.front(), cases), Value{}};
        out.rest.kind = Value::Kind::Array;
        out.rest.items.assign(v.items.begin() + 1, v.items.end());
        out.rest.end = v.end;
        return out;
    }
    fail_at(v, fmt::format("{}, expected internally tagged enum {}", unexpected(v), enum_name));
}

}  // namespace tarnwick_service_ipc::json
