// The service's records as JSON values that keep what they are judged by: duplicate
// members, the exact form of numbers and the position of every value, so read errors can
// name the member and the place the way the service's own tooling reports them. The text
// is read by the strict JSON reader (base/json_reader.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tarnwick_service_ipc::json {

struct Pos {
    std::size_t line = 1;
    std::size_t column = 0;
};

struct Value {
    enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string text;  // string content, or the number as written
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
    Pos end;  // just past the value
};

// One value with optional surrounding white space and nothing else.
base::Result<Value> parse(std::string_view text);

// Typed reading. Errors are thrown as DecodeError inside a read and turned into a
// base::Error by `decode`.
struct DecodeError {
    std::string message;
};

[[noreturn]] void fail_at(const Value& at, std::string message);
std::string unexpected(const Value& v);

std::uint64_t read_unsigned(const Value& v, std::uint64_t max, std::string_view expected);
inline std::uint16_t read_u16(const Value& v) {
    return static_cast<std::uint16_t>(read_unsigned(v, 0xFFFF, "u16"));
}
inline std::uint32_t read_u32(const Value& v) {
    return static_cast<std::uint32_t>(read_unsigned(v, 0xFFFFFFFF, "u32"));
}
inline std::uint64_t read_u64(const Value& v) {
    return read_unsigned(v, UINT64_MAX, "u64");
}
bool read_bool(const Value& v);
std::string read_string(const Value& v);

template <class F>
auto read_optional(const Value& v, F f) -> std::optional<decltype(f(v))> {
    if (v.kind == Value::Kind::Null) return std::nullopt;
    return f(v);
}

struct Field {
    std::string_view name;
    bool required = true;
};

// Reads a record from an object (any member order, unknown members skipped, duplicates
// refused, missing required members refused in table order) or from an array holding the
// values in table order. `on_field(index, value)` receives each known field.
template <class F>
void read_struct(const Value& v, std::string_view record, std::span<const Field> fields,
                 F on_field);

// Reads an internally tagged choice: `tag` names the case, the other members are the
// case's fields. The array form holds the tag first, then the fields in order.
// Returns the case's index and the value its fields are read from (the object itself, or
// the array without its first element).
struct TagRead {
    std::size_t index;
    Value rest;
};
TagRead read_tag(const Value& v, std::string_view tag, std::string_view enum_name,
                 std::span<const std::string_view> cases);

std::string variant_list(std::span<const std::string_view> cases);

// Runs a read and turns a DecodeError into the error value.
template <class F>
auto decode(F f) -> base::Result<decltype(f())> {
    try {
        return f();
    } catch (const DecodeError& e) {
        return base::fail(e.message);
    }
}

// ---- implementation of the template ----

std::string position_suffix(const Pos& p);

template <class F>
void read_struct(const Value& v, std::string_view record, std::span<const Field> fields,
                 F on_field) {
    if (v.kind == Value::Kind::Object) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [name, value] : v.members) {
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (fields[k].name != name) continue;
                if (seen[k]) fail_at(value, "duplicate field `" + std::string(name) + "`");
                seen[k] = true;
                on_field(k, value);
                break;
            }
        }
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (!seen[k] && fields[k].required)
                fail_at(v, "missing field `" + std::string(fields[k].name) + "`");
        }
        return;
    }
    if (v.kind == Value::Kind::Array) {
        std::string expected = "struct " + std::string(record) + " with " +
                               std::to_string(fields.size()) + " element" +
                               (fields.size() == 1 ? "" : "s");
        if (v.items.size() < fields.size())
            fail_at(v,
                    "invalid length " + std::to_string(v.items.size()) + ", expected " + expected);
        if (v.items.size() > fields.size())
            fail_at(v, "invalid length " + std::to_string(v.items.size()) +
                           ", expected fewer elements in array");
        for (std::size_t k = 0; k < fields.size(); ++k) on_field(k, v.items[k]);
        return;
    }
    fail_at(v, unexpected(v) + ", expected struct " + std::string(record));
}

}  // namespace tarnwick_service_ipc::json
