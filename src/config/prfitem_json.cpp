#include "config/prfitem_json.hpp"

#include <charconv>
#include <type_traits>

#include <fmt/format.h>

#include "base/text.hpp"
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

std::optional<std::uint64_t> parse_userinfo_field(std::string_view value, std::string_view key) {
    while (true) {
        auto semi = value.find(';');
        std::string_view piece = base::text::trim_ascii(value.substr(0, semi));
        if (auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == key) {
            std::string_view num = piece.substr(eq + 1);
            if (!num.empty() && num.front() == '+') num.remove_prefix(1);
            std::uint64_t out = 0;
            bool digits =
                !num.empty() && num.find_first_not_of("0123456789") == std::string_view::npos;
            if (digits) {
                auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), out);
                if (ec == std::errc() && p == num.data() + num.size()) return out;
            }
        }
        if (semi == std::string_view::npos) return std::nullopt;
        value.remove_prefix(semi + 1);
    }
}

PrfExtra extra_from_userinfo(std::string_view header_value) {
    for (unsigned char c : header_value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) {
            header_value = {};
            break;
        }
    }
    PrfExtra x;
    x.upload = parse_userinfo_field(header_value, "upload").value_or(0);
    x.download = parse_userinfo_field(header_value, "download").value_or(0);
    x.total = parse_userinfo_field(header_value, "total").value_or(0);
    x.expire = parse_userinfo_field(header_value, "expire").value_or(0);
    return x;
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
