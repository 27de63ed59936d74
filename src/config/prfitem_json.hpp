// The profile records as the interface sends and receives them: the readers of the JSON
// members that commands take (options, selections, figures), the compact JSON form of
// the profile list, and the usage figures of a subscription's userinfo header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "config/prfitem.hpp"

namespace config::prfitem {

using JsonValue = nlohmann::ordered_json;

// Null gives absent; an object is read by key, an array by position.
base::Result<std::optional<PrfOption>> deserialize_option_json(const JsonValue& v);
base::Result<std::optional<std::vector<PrfSelected>>> deserialize_selected_json(const JsonValue& v);
base::Result<std::optional<PrfExtra>> deserialize_extra_json(const JsonValue& v);

// Field readers shared with the command argument records.
base::Result<std::optional<std::string>> text_json(const JsonValue& v);
base::Result<std::optional<std::uint64_t>> count_json(const JsonValue& v);
base::Error invalid_type_json(const JsonValue& v, std::string_view expected);
base::Error too_many_elements(std::size_t n);

// Fills `slot` from a reader's result.
template <class T>
base::Status put(base::Result<T> r, T& slot) {
    if (!r) return std::unexpected(std::move(r.error()));
    slot = std::move(*r);
    return {};
}

// Reads a record by key (object) or by position (array); `field(i, value)` fills field i.
template <std::size_t N, class Field>
base::Status record_json(const JsonValue& v, std::string_view expected,
                         const std::array<std::string_view, N>& keys, Field&& field) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < N; ++i) {
                if (it.key() != keys[i]) continue;
                if (auto st = field(i, *it); !st) return st;
                break;
            }
        }
        return {};
    }
    if (v.is_array()) {
        for (std::size_t i = 0; i < v.size() && i < N; ++i)
            if (auto st = field(i, v[i]); !st) return st;
        if (v.size() > N) return std::unexpected(too_many_elements(v.size()));
        return {};
    }
    return std::unexpected(invalid_type_json(v, expected));
}

// One figure of a "subscription-userinfo" value: the first `key=<unsigned decimal>` piece.
std::optional<std::uint64_t> parse_userinfo_field(std::string_view value, std::string_view key);

// The four figures of a header value that is visible ASCII (tabs allowed); any other value
// reads as empty, so all four are 0.
PrfExtra extra_from_userinfo(std::string_view header_value);

}  // namespace config::prfitem

namespace config::profiles {

// The compact JSON text the interface receives for the list.
std::string to_json(const IProfiles& profiles);

// The first uid, unless both are present and equal.
std::optional<std::string> unless_same_uid(const std::optional<std::string>& a,
                                           const std::optional<std::string>& b);

}  // namespace config::profiles
