#include "config/prfitem_json.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "config/pelmar_json.hpp"

namespace config::prfitem {

namespace {

base::Error invalid_value_json(const JsonValue& v, std::string_view expected) {
    return base::Error(
        fmt::format("invalid value: {}, expected {}", pelmar::describe_json(v), expected));
}

}  // namespace

base::Error invalid_type_json(const JsonValue& v, std::string_view expected) {
    return base::Error(
        fmt::format("invalid type: {}, expected {}", pelmar::describe_json(v), expected));
}

base::Error too_many_elements(std::size_t n) {
    return base::Error(fmt::format("invalid length {}, expected fewer elements in array", n));
}

base::Result<std::optional<std::string>> text_json(const JsonValue& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return std::unexpected(invalid_type_json(v, "a string"));
    return std::optional<std::string>(v.get<std::string>());
}

base::Result<std::optional<bool>> flag_json(const JsonValue& v) {
    if (v.is_null()) return std::optional<bool>();
    if (!v.is_boolean()) return std::unexpected(invalid_type_json(v, "a boolean"));
    return std::optional<bool>(v.get<bool>());
}

base::Result<std::optional<std::uint64_t>> count_json(const JsonValue& v, std::string_view name) {
    if (v.is_null()) return std::optional<std::uint64_t>();
    if (v.is_number_unsigned()) return std::optional<std::uint64_t>(v.get<std::uint64_t>());
    if (v.is_number_integer()) {
        if (v.get<std::int64_t>() < 0) return std::unexpected(invalid_value_json(v, name));
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()));
    }
    return std::unexpected(invalid_type_json(v, name));
}

base::Result<std::uint64_t> figure_json(const JsonValue& v) {
    if (v.is_null()) return std::unexpected(invalid_type_json(v, "u64"));
    auto n = count_json(v, "u64");
    if (!n) return std::unexpected(std::move(n.error()));
    return **n;
}

}  // namespace config::prfitem

namespace config::profiles {

namespace {

using prfitem::JsonValue;

template <class R>
JsonValue record_json(const R& rec);

template <class K, class T>
JsonValue value_json(K, const T& v) {
    if constexpr (requires { typename K::record; }) {
        if constexpr (std::is_same_v<T, typename K::record>) {
            return record_json(v);
        } else {
            JsonValue a = JsonValue::array();
            for (const auto& e : v) a.push_back(record_json(e));
            return a;
        }
    } else {
        return JsonValue(v);
    }
}

template <class R>
JsonValue record_json(const R& rec) {
    JsonValue j = JsonValue::object();
    for_each_field(rec, [&](const prfitem::FieldInfo& f, const auto& field, auto k) {
        const std::string key(f.key);
        if constexpr (std::is_same_v<decltype(k), prfitem::kind::Figure>) {
            j[key] = field;
        } else if (field) {
            j[key] = value_json(k, *field);
        } else if (!f.omitted) {
            j[key] = nullptr;
        }
    });
    return j;
}

}  // namespace

std::string to_json(const IProfiles& profiles) {
    return record_json(profiles).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> unless_same_uid(const std::optional<std::string>& a,
                                           const std::optional<std::string>& b) {
    if (a && b && *a == *b) return std::nullopt;
    return a;
}

}  // namespace config::profiles
