// How one C++ type travels across the interface boundary: read from an argument, written
// as a result, and described for the registry. A command's signature is derived from the
// Codec of each parameter and of its result, so dispatch and registry cannot disagree.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "ipc/types.hpp"

namespace ipc {

using JsonValue = base::JsonValue;

// "invalid type: string \"x\", expected a boolean"
base::Error invalid_type(const JsonValue& v, std::string_view expected);

template <class T, class = void>
struct Codec;  // decode(JsonValue) -> Result<T>, encode(T) -> JsonValue, describe(TypeCollection&)

template <>
struct Codec<bool> {
    static base::Result<bool> decode(const JsonValue& v) {
        if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
    static JsonValue encode(bool b) { return b; }
    static TypeDescription describe(TypeCollection&) { return primitive(Primitive::bool_); }
};

template <std::integral I>
requires(!std::is_same_v<I, bool>) struct Codec<I> {
    static constexpr Primitive kind() {
        constexpr bool s = std::is_signed_v<I>;
        switch (sizeof(I)) {
            case 1:
                return s ? Primitive::int8 : Primitive::uint8;
            case 2:
                return s ? Primitive::int16 : Primitive::uint16;
            case 4:
                return s ? Primitive::int32 : Primitive::uint32;
            default:
                return s ? Primitive::int64 : Primitive::uint64;
        }
    }
    static base::Result<I> decode(const JsonValue& v) {
        if (v.is_number_unsigned()) {
            auto n = v.get<std::uint64_t>();
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return static_cast<I>(n);
            return base::failf("invalid value: integer `{}`, expected {}", n, expected());
        }
        if (v.is_number_integer()) {
            auto n = v.get<std::int64_t>();
            if (std::in_range<I>(n)) return static_cast<I>(n);
            return base::failf("invalid value: integer `{}`, expected {}", n, expected());
        }
        return std::unexpected(invalid_type(v, expected()));
    }
    static JsonValue encode(I n) { return n; }
    static TypeDescription describe(TypeCollection&) { return primitive(kind()); }
    static std::string expected() {
        return fmt::format("{}{}", std::is_signed_v<I> ? "i" : "u", sizeof(I) * 8);
    }
};

template <>
struct Codec<double> {
    static base::Result<double> decode(const JsonValue& v) {
        if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
        return v.get<double>();
    }
    static JsonValue encode(double d) { return d; }
    static TypeDescription describe(TypeCollection&) { return primitive(Primitive::float64); }
};

template <>
struct Codec<std::string> {
    static base::Result<std::string> decode(const JsonValue& v) {
        if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
    static JsonValue encode(const std::string& s) { return s; }
    static TypeDescription describe(TypeCollection& c) { return describe_string(c); }
};

// An optional argument may be absent or null.
template <class T>
struct Codec<std::optional<T>> {
    static constexpr bool kOptional = true;
    static base::Result<std::optional<T>> decode(const JsonValue& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = Codec<T>::decode(v);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return std::optional<T>(std::move(*inner));
    }
    static JsonValue encode(const std::optional<T>& o) {
        return o ? Codec<T>::encode(*o) : JsonValue(nullptr);
    }
    static TypeDescription describe(TypeCollection& c) { return nullable(Codec<T>::describe(c)); }
};

template <class T>
struct Codec<std::vector<T>> {
    static base::Result<std::vector<T>> decode(const JsonValue& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        for (const auto& e : v) {
            auto x = Codec<T>::decode(e);
            if (!x) return std::unexpected(std::move(x.error()));
            out.push_back(std::move(*x));
        }
        return out;
    }
    static JsonValue encode(const std::vector<T>& xs) {
        JsonValue arr = JsonValue::array();
        for (const auto& x : xs) arr.push_back(Codec<T>::encode(x));
        return arr;
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_list(c, Codec<T>::describe(c));
    }
};

// Shared committed records go out as the record itself.
template <class T>
struct Codec<std::shared_ptr<const T>> {
    static JsonValue encode(const std::shared_ptr<const T>& p) {
        return p ? Codec<T>::encode(*p) : JsonValue();
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_shared(c, describe_box(c, Codec<T>::describe(c)));
    }
};

template <class T>
concept OptionalArg = requires {
    Codec<T>::kOptional;
};

// The reference by name to a named type, registering it on first mention.
template <class T>
TypeDescription describe_named(TypeCollection& c, Registration reg) {
    return c.reference(T::kTypeName, {}, false, reg, nullptr);
}

// The free JSON value.
void register_json_value(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_json_value(TypeCollection& c);
TypeDescription describe_json_object(TypeCollection& c);
TypeDescription json_value_ref(TypeCollection& c);

template <>
struct Codec<JsonValue> {
    static base::Result<JsonValue> decode(const JsonValue& v) { return v; }
    static JsonValue encode(const JsonValue& v) { return v; }
    static TypeDescription describe(TypeCollection& c) { return json_value_ref(c); }
};

}  // namespace ipc
