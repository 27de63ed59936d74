#include "config/pelmar_json.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "config/encrypt.hpp"

namespace config::pelmar {

namespace {

std::string quote(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

base::Error invalid_type(const JsonValue& v, std::string_view expected) {
    return base::Error(fmt::format("invalid type: {}, expected {}", describe_json(v), expected));
}

// Members in ascending byte order of their names.
std::vector<std::pair<std::string, const JsonValue*>> sorted_members(const JsonValue& obj) {
    std::vector<std::pair<std::string, const JsonValue*>> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.emplace_back(it.key(), &*it);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

base::Error too_long(std::size_t n) {
    return base::Error(fmt::format("invalid length {}, expected fewer elements in array", n));
}

base::Result<std::optional<std::string>> opt_string(const JsonValue& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return std::optional<std::string>(v.get<std::string>());
}

template <class R>
base::Result<R> sub_record(const JsonValue& v, std::string_view expected) {
    R rec;
    std::vector<std::pair<std::string_view, std::optional<std::string>*>> slots;
    for_each_member(
        rec, [&](std::string_view k, std::optional<std::string>& m) { slots.emplace_back(k, &m); });
    if (v.is_object()) {
        for (const auto& [name, value] : sorted_members(v)) {
            auto it =
                std::find_if(slots.begin(), slots.end(), [&](auto& s) { return s.first == name; });
            if (it == slots.end()) continue;
            auto t = opt_string(*value);
            if (!t) return std::unexpected(t.error());
            *it->second = std::move(*t);
        }
        return rec;
    }
    if (v.is_array()) {
        std::size_t n = std::min(v.size(), slots.size());
        for (std::size_t i = 0; i < n; ++i) {
            auto t = opt_string(v[i]);
            if (!t) return std::unexpected(t.error());
            *slots[i].second = std::move(*t);
        }
        if (v.size() > slots.size()) return std::unexpected(too_long(v.size()));
        return rec;
    }
    return std::unexpected(invalid_type(v, expected));
}

base::Result<dns::ProfileDnsSettings> dns_entry(const JsonValue& v) {
    dns::ProfileDnsSettings out;
    auto flag = [](const JsonValue& b) -> base::Result<bool> {
        if (!b.is_boolean()) return std::unexpected(invalid_type(b, "a boolean"));
        return b.get<bool>();
    };
    if (v.is_object()) {
        bool has_enabled = false;
        for (const auto& [name, value] : sorted_members(v)) {
            if (name == "enabled") {
                auto b = flag(*value);
                if (!b) return std::unexpected(b.error());
                out.enabled = *b;
                has_enabled = true;
            } else if (name == "confirmation") {
                auto t = opt_string(*value);
                if (!t) return std::unexpected(t.error());
                out.confirmation = std::move(*t);
            }
        }
        if (!has_enabled) return base::fail("missing field `enabled`");
        return out;
    }
    if (v.is_array()) {
        if (v.empty())
            return base::fail(
                "invalid length 0, expected struct ProfileDnsSettings with 2 elements");
        auto b = flag(v[0]);
        if (!b) return std::unexpected(b.error());
        out.enabled = *b;
        if (v.size() > 1) {
            auto t = opt_string(v[1]);
            if (!t) return std::unexpected(t.error());
            out.confirmation = std::move(*t);
        }
        if (v.size() > 2) return std::unexpected(too_long(v.size()));
        return out;
    }
    return std::unexpected(invalid_type(v, "struct ProfileDnsSettings"));
}

template <class K, class T>
base::Status read_value(const JsonValue& v, T& field) {
    if constexpr (std::is_same_v<K, kind::Dns>) {
        auto m = deserialize_profile_dns_settings_json(v);
        if (!m) return std::unexpected(m.error());
        field = std::move(*m);
        return {};
    } else {
        if (v.is_null()) {
            field.reset();
            return {};
        }
        if constexpr (std::is_same_v<K, kind::Text> || std::is_same_v<K, kind::Webdav>) {
            if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
            if constexpr (std::is_same_v<K, kind::Webdav>) {
                auto plain = encrypt::deserialize_encrypted(v.get<std::string>());
                if (!plain) return std::unexpected(plain.error());
                field = std::move(*plain);
            } else {
                field = v.get<std::string>();
            }
        } else if constexpr (std::is_same_v<K, kind::Bool>) {
            if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
            field = v.get<bool>();
        } else if constexpr (std::is_same_v<K, kind::TextList>) {
            if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
            std::vector<std::string> out;
            for (const auto& e : v) {
                if (!e.is_string()) return std::unexpected(invalid_type(e, "a string"));
                out.push_back(e.get<std::string>());
            }
            field = std::move(out);
        } else if constexpr (std::is_same_v<K, kind::Theme>) {
            auto t = deserialize_theme_setting_json(v);
            if (!t) return std::unexpected(t.error());
            field = std::move(*t);
        } else if constexpr (std::is_same_v<K, kind::TestList>) {
            auto t = deserialize_test_list_json(v);
            if (!t) return std::unexpected(t.error());
            field = std::move(*t);
        } else if constexpr (std::is_same_v<K, kind::Json>) {
            field = sort_members(v);
        } else {
            using V = typename K::value_type;
            if (!v.is_number_integer()) return std::unexpected(invalid_type(v, K::name));
            auto out_of_range = [&] {
                return base::Error(
                    fmt::format("invalid value: {}, expected {}", describe_json(v), K::name));
            };
            if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) {
                auto u = v.is_number_unsigned() ? v.get<std::uint64_t>()
                                                : static_cast<std::uint64_t>(v.get<std::int64_t>());
                if (u > static_cast<std::uint64_t>(std::numeric_limits<V>::max()))
                    return std::unexpected(out_of_range());
                field = static_cast<V>(u);
            } else {
                auto s = v.get<std::int64_t>();
                if constexpr (std::is_unsigned_v<V>) {
                    return std::unexpected(out_of_range());
                } else {
                    if (s < std::numeric_limits<V>::min()) return std::unexpected(out_of_range());
                    field = static_cast<V>(s);
                }
            }
        }
        return {};
    }
}

// The core name later picks an executable, so a patch may only choose one of the two.
base::Status check_core(const IPelmar& patch) {
    if (patch.ruruv_core && !is_valid_core_name(*patch.ruruv_core))
        return base::failf("invalid value: string {}, expected {} or {}", quote(*patch.ruruv_core),
                           kCoreStable, kCoreAlpha);
    return {};
}

}  // namespace

std::string describe_json(const JsonValue& v) {
    switch (v.type()) {
        case JsonValue::value_t::null:
            return "null";
        case JsonValue::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case JsonValue::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case JsonValue::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case JsonValue::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case JsonValue::value_t::string:
            return "string " + quote(v.get<std::string>());
        case JsonValue::value_t::array:
            return "sequence";
        case JsonValue::value_t::object:
            return "map";
        default:
            return "unknown";
    }
}

base::Result<std::optional<std::vector<IPelmarTestItem>>> deserialize_test_list_json(
    const JsonValue& v) {
    if (v.is_null()) return std::optional<std::vector<IPelmarTestItem>>();
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<IPelmarTestItem> out;
    for (const auto& e : v) {
        auto item = sub_record<IPelmarTestItem>(e, "struct IPelmarTestItem");
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
    }
    return std::optional(std::move(out));
}

base::Result<std::optional<IPelmarTheme>> deserialize_theme_setting_json(const JsonValue& v) {
    if (v.is_null()) return std::optional<IPelmarTheme>();
    auto t = sub_record<IPelmarTheme>(v, "struct IPelmarTheme");
    if (!t) return std::unexpected(t.error());
    return std::optional(std::move(*t));
}

base::Result<std::map<std::string, dns::ProfileDnsSettings>> deserialize_profile_dns_settings_json(
    const JsonValue& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, dns::ProfileDnsSettings> out;
    for (const auto& [uid, value] : sorted_members(v)) {
        auto e = dns_entry(*value);
        if (!e) return std::unexpected(e.error());
        out.insert_or_assign(uid, std::move(*e));
    }
    return out;
}

base::Result<IPelmar> deserialize_patch_json(const JsonValue& object) {
    IPelmar rec;
    for (const auto& [name, value] : sorted_members(object)) {
        bool matched = false;
        base::Status st;
        for_each_field(rec, [&](std::string_view key, auto& field, auto k, bool) {
            if (matched || key != name) return;
            matched = true;
            st = read_value<decltype(k)>(*value, field);
        });
        if (!st) return std::unexpected(st.error());
    }
    if (auto c = check_core(rec); !c) return std::unexpected(c.error());
    return rec;
}

base::Result<IPelmar> visit_patch_fields_json(const JsonValue& array) {
    IPelmar rec;
    std::size_t i = 0;
    base::Status st;
    for_each_field(rec, [&](std::string_view, auto& field, auto k, bool) {
        if (!st || i >= array.size()) return;
        st = read_value<decltype(k)>(array[i++], field);
    });
    if (!st) return std::unexpected(st.error());
    if (array.size() > kFieldCount) return std::unexpected(too_long(array.size()));
    if (auto c = check_core(rec); !c) return std::unexpected(c.error());
    return rec;
}

base::Result<IPelmar> deserialize_patch(const JsonValue& payload) {
    if (payload.is_object()) return deserialize_patch_json(payload);
    if (payload.is_array()) return visit_patch_fields_json(payload);
    return std::unexpected(invalid_type(payload, "struct IPelmar"));
}

// ---- the settings object ----

namespace {

void opt_text_json(std::string& out, const std::optional<std::string>& v) {
    out += v ? quote(*v) : "null";
}

template <class R>
void sub_record_json(std::string& out, const R& r) {
    out += '{';
    bool first = true;
    for_each_member(r, [&](std::string_view k, const std::optional<std::string>& m) {
        if (!first) out += ',';
        first = false;
        out += quote(std::string(k)) + ':';
        opt_text_json(out, m);
    });
    out += '}';
}

}  // namespace

std::string serialize_json(const IPelmar& s) {
    std::string out = "{";
    bool first = true;
    for_each_field(s, [&](std::string_view key, const auto& field, auto k, bool omit) {
        using K = decltype(k);
        if constexpr (std::is_same_v<K, kind::Dns>) {
            if (field.empty()) return;
        } else {
            if (omit && !field) return;
        }
        if (!first) out += ',';
        first = false;
        out += quote(std::string(key)) + ':';
        if constexpr (std::is_same_v<K, kind::Dns>) {
            out += '{';
            bool f = true;
            for (const auto& [uid, e] : field) {
                if (!f) out += ',';
                f = false;
                out += quote(uid) + ":{\"enabled\":" + (e.enabled ? "true" : "false");
                if (e.confirmation) out += ",\"confirmation\":" + quote(*e.confirmation);
                out += '}';
            }
            out += '}';
        } else {
            if (!field) {
                out += "null";
                return;
            }
            const auto& v = *field;
            if constexpr (std::is_same_v<K, kind::Text>) {
                out += quote(v);
            } else if constexpr (std::is_same_v<K, kind::Webdav>) {
                out += quote(v);  // produced outside the encryption scope: always plain
            } else if constexpr (std::is_same_v<K, kind::Bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<K, kind::TextList>) {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + quote(v[i]);
                out += ']';
            } else if constexpr (std::is_same_v<K, kind::Theme>) {
                sub_record_json(out, v);
            } else if constexpr (std::is_same_v<K, kind::TestList>) {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out += ',';
                    sub_record_json(out, v[i]);
                }
                out += ']';
            } else if constexpr (std::is_same_v<K, kind::Json>) {
                out +=
                    sort_members(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            } else {
                out += std::to_string(+v);
            }
        }
    });
    return out + "}";
}

}  // namespace config::pelmar
