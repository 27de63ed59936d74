#include "config/pelmar_yaml.hpp"

#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/json.hpp"
#include "config/encrypt.hpp"

namespace config::pelmar {

namespace {

using base::YamlMapping;
using base::YamlValue;
using yaml::EventKind;
using yaml::Reader;

YamlValue opt_text(const std::optional<std::string>& v) {
    return v ? YamlValue(*v) : YamlValue();
}

template <class R>
YamlValue sub_record(const R& r) {
    YamlMapping m;
    for_each_member(r, [&](std::string_view k, const std::optional<std::string>& v) {
        m.push_back(YamlValue(k), opt_text(v));
    });
    return YamlValue(std::move(m));
}

}  // namespace

base::Result<YamlValue> json_to_yaml(const JsonValue& v) {
    return base::from_json(sort_members(v));
}

base::Result<std::string> serialize_yaml(const IPelmar& settings) {
    YamlMapping root;
    base::Status status;
    for_each_field(settings, [&](std::string_view key, const auto& field, auto k, bool omit) {
        using K = decltype(k);
        if (!status) return;
        YamlValue name(key);
        if constexpr (std::is_same_v<K, kind::Dns>) {
            if (field.empty()) return;
            YamlMapping m;
            for (const auto& [uid, entry] : field) {
                YamlMapping e;
                e.push_back(YamlValue("enabled"), YamlValue(entry.enabled));
                if (entry.confirmation)
                    e.push_back(YamlValue("confirmation"), YamlValue(*entry.confirmation));
                m.push_back(YamlValue(uid), YamlValue(std::move(e)));
            }
            root.push_back(std::move(name), YamlValue(std::move(m)));
            return;
        } else {
            if (!field && omit) return;
            if (!field) {
                root.push_back(std::move(name), YamlValue());
                return;
            }
            const auto& v = *field;
            if constexpr (std::is_same_v<K, kind::Text>) {
                root.push_back(std::move(name), YamlValue(v));
            } else if constexpr (std::is_same_v<K, kind::Webdav>) {
                auto stored = encrypt::serialize_encrypted(field);
                if (!stored) {
                    status = std::unexpected(stored.error());
                    return;
                }
                root.push_back(std::move(name), opt_text(*stored));
            } else if constexpr (std::is_same_v<K, kind::Bool>) {
                root.push_back(std::move(name), YamlValue(v));
            } else if constexpr (std::is_same_v<K, kind::TextList>) {
                base::YamlSequence s;
                for (const auto& t : v) s.emplace_back(t);
                root.push_back(std::move(name), YamlValue(std::move(s)));
            } else if constexpr (std::is_same_v<K, kind::Theme>) {
                root.push_back(std::move(name), sub_record(v));
            } else if constexpr (std::is_same_v<K, kind::TestList>) {
                base::YamlSequence s;
                for (const auto& item : v) s.push_back(sub_record(item));
                root.push_back(std::move(name), YamlValue(std::move(s)));
            } else if constexpr (std::is_same_v<K, kind::Json>) {
                auto value = json_to_yaml(v);
                if (!value) {
                    status = std::unexpected(value.error());
                    return;
                }
                root.push_back(std::move(name), std::move(*value));
            } else {
                root.push_back(std::move(name), YamlValue(+v));
            }
        }
    });
    if (!status) return std::unexpected(status.error());
    return base::yaml::to_string(root);
}

// ---- reading ----

namespace {

template <class R>
base::Result<R> read_sub_record(Reader& r, std::string_view expected) {
    return r.node([&]() -> base::Result<R> {
        R rec;
        if (r.at_empty_plain()) {
            r.advance();
            return rec;
        }
        if (r.peek().kind != EventKind::MappingStart)
            return std::unexpected(r.invalid_type(r.peek(), expected));
        std::vector<std::string_view> keys;
        std::vector<std::optional<std::string>*> slots;
        for_each_member(rec, [&](std::string_view k, std::optional<std::string>& m) {
            keys.push_back(k);
            slots.push_back(&m);
        });
        auto st = r.record(expected, keys, [&](std::size_t i) -> base::Status {
            auto v = r.optional<std::string>([&] { return r.text(); });
            if (!v) return std::unexpected(v.error());
            *slots[i] = std::move(*v);
            return {};
        });
        if (!st) return std::unexpected(st.error());
        return rec;
    });
}

base::Result<std::vector<IPelmarTestItem>> read_test_list(Reader& r) {
    return r.node([&]() -> base::Result<std::vector<IPelmarTestItem>> {
        const auto& e = r.peek();
        if (e.kind != EventKind::SequenceStart)
            return std::unexpected(r.invalid_type(e, "a sequence"));
        if (auto u = r.take_unit(e); !u) return std::unexpected(u.error());
        r.advance();
        std::vector<IPelmarTestItem> out;
        while (r.peek().kind != EventKind::SequenceEnd) {
            r.push_index(out.size());
            auto item = read_sub_record<IPelmarTestItem>(r, "struct IPelmarTestItem");
            r.pop_path();
            if (!item) {
                r.give_unit();
                return std::unexpected(item.error());
            }
            out.push_back(std::move(*item));
        }
        r.advance();
        r.give_unit();
        return out;
    });
}

base::Result<dns::ProfileDnsSettings> read_dns_entry(Reader& r) {
    return r.node([&]() -> base::Result<dns::ProfileDnsSettings> {
        const auto& e = r.peek();
        if (r.at_empty_plain()) return std::unexpected(r.error_at(e, "missing field `enabled`"));
        if (e.kind != EventKind::MappingStart)
            return std::unexpected(r.invalid_type(e, "struct ProfileDnsSettings"));
        dns::ProfileDnsSettings out;
        static constexpr std::string_view keys[] = {"enabled", "confirmation"};
        std::vector<bool> seen;
        auto st = r.record(
            "struct ProfileDnsSettings", keys,
            [&](std::size_t i) -> base::Status {
                if (i == 0) {
                    auto b = r.boolean();
                    if (!b) return std::unexpected(b.error());
                    out.enabled = *b;
                } else {
                    auto t = r.optional<std::string>([&] { return r.text(); });
                    if (!t) return std::unexpected(t.error());
                    out.confirmation = std::move(*t);
                }
                return {};
            },
            &seen);
        if (!st) return std::unexpected(st.error());
        if (!seen[0]) return std::unexpected(r.error_at(e, "missing field `enabled`"));
        return out;
    });
}

base::Result<std::map<std::string, dns::ProfileDnsSettings>> read_dns_map(Reader& r) {
    return r.node([&]() -> base::Result<std::map<std::string, dns::ProfileDnsSettings>> {
        const auto& e = r.peek();
        std::map<std::string, dns::ProfileDnsSettings> out;
        if (r.at_empty_plain()) {
            r.advance();
            return out;
        }
        if (e.kind != EventKind::MappingStart) return std::unexpected(r.invalid_type(e, "a map"));
        if (auto u = r.take_unit(e); !u) return std::unexpected(u.error());
        r.advance();
        while (r.peek().kind != EventKind::MappingEnd) {
            auto uid = r.text();
            if (!uid) {
                r.give_unit();
                return std::unexpected(uid.error());
            }
            r.push_path(*uid);
            auto entry = read_dns_entry(r);
            r.pop_path();
            if (!entry) {
                r.give_unit();
                return std::unexpected(entry.error());
            }
            out.insert_or_assign(std::move(*uid), std::move(*entry));
        }
        r.advance();
        r.give_unit();
        return out;
    });
}

// A plain scalar typed as the YAML reader types it; the infinities and NaN stay numbers.
JsonValue plain_json(const yaml::Event& e) {
    const YamlValue v = base::yaml::resolve_plain(e.text);
    switch (v.kind()) {
        case base::YamlKind::Null:
            return nullptr;
        case base::YamlKind::Bool:
            return *v.as_bool();
        case base::YamlKind::Number:
            if (v.is_u64()) return *v.as_u64();
            if (v.is_f64()) return *v.as_f64();
            return *v.as_i64();
        default:
            return e.text;
    }
}

}  // namespace

base::Result<JsonValue> read_json_yaml(Reader& r) {
    return r.node([&]() -> base::Result<JsonValue> {
        const auto& e = r.peek();
        switch (e.kind) {
            case EventKind::Scalar:
                r.advance();
                if (e.style == base::ScalarStyle::Plain && e.tag.empty()) return plain_json(e);
                return JsonValue(e.text);
            case EventKind::NoNode:
                r.advance();
                return JsonValue(nullptr);
            case EventKind::SequenceStart: {
                if (auto u = r.take_unit(e); !u) return std::unexpected(u.error());
                r.advance();
                JsonValue arr = JsonValue::array();
                while (r.peek().kind != EventKind::SequenceEnd) {
                    r.push_index(arr.size());
                    auto v = read_json_yaml(r);
                    r.pop_path();
                    if (!v) {
                        r.give_unit();
                        return std::unexpected(v.error());
                    }
                    arr.push_back(std::move(*v));
                }
                r.advance();
                r.give_unit();
                return arr;
            }
            case EventKind::MappingStart: {
                if (auto u = r.take_unit(e); !u) return std::unexpected(u.error());
                r.advance();
                std::map<std::string, JsonValue> members;
                while (r.peek().kind != EventKind::MappingEnd) {
                    auto k = r.text();
                    if (!k) {
                        r.give_unit();
                        return std::unexpected(k.error());
                    }
                    r.push_path(*k);
                    auto v = read_json_yaml(r);
                    r.pop_path();
                    if (!v) {
                        r.give_unit();
                        return std::unexpected(v.error());
                    }
                    members.insert_or_assign(std::move(*k), std::move(*v));
                }
                r.advance();
                r.give_unit();
                JsonValue obj = JsonValue::object();
                for (auto& [k, v] : members) obj[k] = std::move(v);
                return obj;
            }
            default:
                return std::unexpected(r.invalid_type(e, "any value"));
        }
    });
}

namespace {

template <class K, class T>
base::Status read_field(Reader& r, T& field) {
    auto assign = [&](auto result) -> base::Status {
        if (!result) return std::unexpected(result.error());
        field = std::move(*result);
        return {};
    };
    if constexpr (std::is_same_v<K, kind::Text>) {
        return assign(r.optional<std::string>([&] { return r.text(); }));
    } else if constexpr (std::is_same_v<K, kind::Webdav>) {
        const auto at = r.peek();
        auto stored = r.optional<std::string>([&] { return r.text(); });
        if (!stored) return std::unexpected(stored.error());
        auto plain = encrypt::deserialize_encrypted(std::move(*stored));
        if (!plain) return std::unexpected(r.error_at(at, plain.error().message()));
        field = std::move(*plain);
        return {};
    } else if constexpr (std::is_same_v<K, kind::Bool>) {
        return assign(r.optional<bool>([&] { return r.boolean(); }));
    } else if constexpr (std::is_same_v<K, kind::TextList>) {
        return assign(r.optional<std::vector<std::string>>([&] { return r.text_list(); }));
    } else if constexpr (std::is_same_v<K, kind::Theme>) {
        return assign(r.optional<IPelmarTheme>(
            [&] { return read_sub_record<IPelmarTheme>(r, "struct IPelmarTheme"); }));
    } else if constexpr (std::is_same_v<K, kind::TestList>) {
        return assign(r.optional<std::vector<IPelmarTestItem>>([&] { return read_test_list(r); }));
    } else if constexpr (std::is_same_v<K, kind::Json>) {
        return assign(r.optional<JsonValue>([&] { return read_json_yaml(r); }));
    } else if constexpr (std::is_same_v<K, kind::Dns>) {
        return assign(read_dns_map(r));
    } else {
        using V = typename K::value_type;
        if constexpr (std::is_signed_v<V>) {
            return assign(r.optional<V>([&]() -> base::Result<V> {
                auto v = r.integer_signed(K::name, std::numeric_limits<V>::min(),
                                          std::numeric_limits<V>::max());
                if (!v) return std::unexpected(v.error());
                return static_cast<V>(*v);
            }));
        } else {
            return assign(r.optional<V>([&]() -> base::Result<V> {
                auto v = r.integer_unsigned(K::name, std::numeric_limits<V>::max());
                if (!v) return std::unexpected(v.error());
                return static_cast<V>(*v);
            }));
        }
    }
}

}  // namespace

base::Result<IPelmar> deserialize_yaml(Reader& r) {
    return r.node([&]() -> base::Result<IPelmar> {
        IPelmar rec;
        if (r.at_empty_plain()) {
            r.advance();
            return rec;
        }
        if (r.peek().kind != EventKind::MappingStart)
            return std::unexpected(r.invalid_type(r.peek(), "struct IPelmar"));
        auto st = r.record("struct IPelmar", field_keys(), [&](std::size_t idx) -> base::Status {
            std::size_t i = 0;
            base::Status out;
            for_each_field(rec, [&](std::string_view, auto& field, auto k, bool) {
                if (i++ == idx) out = read_field<decltype(k)>(r, field);
            });
            return out;
        });
        if (!st) return std::unexpected(st.error());
        return rec;
    });
}

base::Result<IPelmar> deserialize_yaml(std::string_view text) {
    auto doc = yaml::parse_document(text);
    if (!doc) return std::unexpected(doc.error());
    Reader r(*doc);
    return deserialize_yaml(r);
}

}  // namespace config::pelmar
