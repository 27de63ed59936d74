// The profile records as the interface sends and receives them: the JSON readers derived
// from the field tables, the compact JSON form of the profile list, and the usage figures
// of a subscription's userinfo header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "config/prfitem.hpp"

namespace config::prfitem {

using JsonValue = nlohmann::ordered_json;

// Field readers: null gives absent (a figure refuses it); `name` is the integer type
// that refusals expect.
base::Result<std::optional<std::string>> text_json(const JsonValue& v);
base::Result<std::optional<bool>> flag_json(const JsonValue& v);
base::Result<std::optional<std::uint64_t>> count_json(const JsonValue& v, std::string_view name);
base::Result<std::uint64_t> figure_json(const JsonValue& v);
base::Error invalid_type_json(const JsonValue& v, std::string_view expected);
base::Error too_many_elements(std::size_t n);

// Fills `slot` from a reader's result.
template <class T>
base::Status put(base::Result<T> r, T& slot) {
    if (!r) return std::unexpected(std::move(r.error()));
    slot = std::move(*r);
    return {};
}

template <class R>
base::Result<R> record_from_json(const JsonValue& v);

// Reads a value of kind K.
template <class K>
base::Result<typename K::type> read_json(const JsonValue& v) {
    using T = typename K::type;
    if constexpr (std::is_same_v<K, kind::Text>) {
        return text_json(v);
    } else if constexpr (std::is_same_v<K, kind::Flag>) {
        return flag_json(v);
    } else if constexpr (std::is_same_v<K, kind::Figure>) {
        return figure_json(v);
    } else if constexpr (requires { K::name; }) {
        return count_json(v, K::name);
    } else {
        using R = typename K::record;
        if (v.is_null()) return T();
        if constexpr (std::is_same_v<T, std::optional<R>>) {
            auto r = record_from_json<R>(v);
            if (!r) return std::unexpected(std::move(r.error()));
            return T(std::move(*r));
        } else {
            if (!v.is_array()) return std::unexpected(invalid_type_json(v, "a sequence"));
            std::vector<R> out;
            out.reserve(v.size());
            for (const auto& e : v) {
                auto r = record_from_json<R>(e);
                if (!r) return std::unexpected(std::move(r.error()));
                out.push_back(std::move(*r));
            }
            return T(std::move(out));
        }
    }
}

// A record by key (object; unknown keys are skipped) or by position (array); anything
// else fails. Every required figure must be there.
template <class R>
base::Result<R> record_from_json(const JsonValue& v) {
    R out;
    const auto& keys = field_keys<R>();
    std::vector<bool> seen(keys.size(), false);
    auto read = [&](std::size_t i, const JsonValue& value) {
        base::Status st;
        visit_field(out, i, [&](const FieldInfo&, auto& field, auto k) {
            st = put(read_json<decltype(k)>(value), field);
        });
        seen[i] = true;
        return st;
    };
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto key = std::find(keys.begin(), keys.end(), it.key());
            if (key == keys.end()) continue;
            if (auto st = read(static_cast<std::size_t>(key - keys.begin()), *it); !st)
                return std::unexpected(std::move(st.error()));
        }
    } else if (v.is_array()) {
        if (v.size() < required_prefix<R>())
            return base::failf("invalid length {}, expected struct {} with {} elements", v.size(),
                               R::kName, keys.size());
        for (std::size_t i = 0; i < v.size() && i < keys.size(); ++i)
            if (auto st = read(i, v[i]); !st) return std::unexpected(std::move(st.error()));
        if (v.size() > keys.size()) return std::unexpected(too_many_elements(v.size()));
    } else {
        return std::unexpected(invalid_type_json(v, "struct " + std::string(R::kName)));
    }
    std::size_t i = 0;
    std::optional<std::string_view> missing;
    for_each_field(out, [&](const FieldInfo& f, const auto&, auto k) {
        if constexpr (std::is_same_v<decltype(k), kind::Figure>)
            if (!seen[i] && !missing) missing = f.key;
        ++i;
    });
    if (missing) return base::failf("missing field `{}`", *missing);
    return out;
}

}  // namespace config::prfitem

namespace config::profiles {

// The compact JSON text the interface receives for the list.
std::string to_json(const IProfiles& profiles);

// The first uid, unless both are present and equal.
std::optional<std::string> unless_same_uid(const std::optional<std::string>& a,
                                           const std::optional<std::string>& b);

}  // namespace config::profiles
