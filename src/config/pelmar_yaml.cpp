#include "config/pelmar_yaml.hpp"

#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "config/encrypt.hpp"

namespace config::pelmar {

namespace {

using yaml::EventKind;
using yaml::Node;
using yaml::Reader;

Node opt_text(const std::optional<std::string>& v) { return v ? Node::text(*v) : Node::null(); }

template <class R>
Node sub_record(const R& r) {
    Node m = Node::mapping();
    for_each_member(r, [&](std::string_view k, const std::optional<std::string>& v) {
        m.add(std::string(k), opt_text(v));
    });
    return m;
}

std::string float_text(double d) {
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

Node json_to_yaml(const JsonValue& v) {
    switch (v.type()) {
        case JsonValue::value_t::null: return Node::null();
        case JsonValue::value_t::boolean: return Node::raw(v.get<bool>() ? "true" : "false");
        case JsonValue::value_t::number_integer: return Node::raw(std::to_string(v.get<std::int64_t>()));
        case JsonValue::value_t::number_unsigned: return Node::raw(std::to_string(v.get<std::uint64_t>()));
        case JsonValue::value_t::number_float: return Node::raw(float_text(v.get<double>()));
        case JsonValue::value_t::string: return Node::text(v.get<std::string>());
        case JsonValue::value_t::array: {
            Node s = Node::sequence();
            for (const auto& e : v) s.items.push_back(json_to_yaml(e));
            return s;
        }
        case JsonValue::value_t::object: {
            Node m = Node::mapping();
            const JsonValue sorted = sort_members(v);
            for (auto it = sorted.begin(); it != sorted.end(); ++it) m.add(it.key(), json_to_yaml(*it));
            return m;
        }
        default: return Node::null();
    }
}

base::Result<std::string> serialize_yaml(const IPelmar& settings) {
    Node root = Node::mapping();
    base::Status status;
    for_each_field(settings, [&](std::string_view key, const auto& field, auto k, bool omit) {
        using K = decltype(k);
        if (!status) return;
        std::string name(key);
        if constexpr (std::is_same_v<K, kind::Dns>) {
            if (field.empty()) return;
            Node m = Node::mapping();
            for (const auto& [uid, entry] : field) {
                Node e = Node::mapping();
                e.add("enabled", Node::raw(entry.enabled ? "true" : "false"));
                if (entry.confirmation) e.add("confirmation", Node::text(*entry.confirmation));
                m.add(uid, std::move(e));
            }
            root.add(name, std::move(m));
            return;
        } else {
            if (!field && omit) return;
            if (!field) {
                root.add(name, Node::null());
                return;
            }
            const auto& v = *field;
            if constexpr (std::is_same_v<K, kind::Text>) {
                root.add(name, Node::text(v));
            } else if constexpr (std::is_same_v<K, kind::Webdav>) {
                auto stored = encrypt::serialize_encrypted(field);
                if (!stored) {
                    status = std::unexpected(stored.error());
                    return;
                }
                root.add(name, opt_text(*stored));
            } else if constexpr (std::is_same_v<K, kind::Bool>) {
                root.add(name, Node::raw(v ? "true" : "false"));
            } else if constexpr (std::is_same_v<K, kind::TextList>) {
                Node s = Node::sequence();
                for (const auto& t : v) s.items.push_back(Node::text(t));
                root.add(name, std::move(s));
            } else if constexpr (std::is_same_v<K, kind::Theme>) {
                root.add(name, sub_record(v));
            } else if constexpr (std::is_same_v<K, kind::TestList>) {
                Node s = Node::sequence();
                for (const auto& item : v) s.items.push_back(sub_record(item));
                root.add(name, std::move(s));
            } else if constexpr (std::is_same_v<K, kind::Json>) {
                root.add(name, json_to_yaml(v));
            } else {
                root.add(name, Node::raw(std::to_string(+v)));
            }
        }
    });
    if (!status) return std::unexpected(status.error());
    return yaml::emit(root);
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
        if (e.kind != EventKind::SequenceStart) return std::unexpected(r.invalid_type(e, "a sequence"));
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
        auto st = r.record("struct ProfileDnsSettings", keys,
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

JsonValue plain_json(const yaml::Event& e) {
    const auto& t = e.text;
    switch (yaml::resolve_plain(t)) {
        case yaml::PlainKind::Null: return nullptr;
        case yaml::PlainKind::Bool: return t[0] == 't' || t[0] == 'T';
        case yaml::PlainKind::Int: {
            try {
                std::size_t used = 0;
                bool neg = !t.empty() && t[0] == '-';
                std::string_view digits = t;
                if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
                int base = 10;
                if (digits.size() > 2 && digits[0] == '0' && digits[1] == 'x') base = 16, digits.remove_prefix(2);
                else if (digits.size() > 2 && digits[0] == '0' && digits[1] == 'o') base = 8, digits.remove_prefix(2);
                std::string d(digits);
                if (neg) {
                    long long v = std::stoll("-" + d, &used, base);
                    return v;
                }
                unsigned long long v = std::stoull(d, &used, base);
                return v;
            } catch (const std::exception&) {
                return std::strtod(t.c_str(), nullptr);
            }
        }
        case yaml::PlainKind::Float: {
            std::string_view u = t;
            bool neg = !u.empty() && u[0] == '-';
            if (!u.empty() && (u[0] == '+' || u[0] == '-')) u.remove_prefix(1);
            if (u == ".inf" || u == ".Inf" || u == ".INF")
                return neg ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
            if (u == ".nan" || u == ".NaN" || u == ".NAN") return std::numeric_limits<double>::quiet_NaN();
            return std::strtod(t.c_str(), nullptr);
        }
        case yaml::PlainKind::String: break;
    }
    return t;
}

}  // namespace

base::Result<JsonValue> read_json_yaml(Reader& r) {
    return r.node([&]() -> base::Result<JsonValue> {
        const auto& e = r.peek();
        switch (e.kind) {
            case EventKind::Scalar:
                r.advance();
                if (e.style == yaml::Style::Plain && e.tag.empty()) return plain_json(e);
                return JsonValue(e.text);
            case EventKind::NoNode: r.advance(); return JsonValue(nullptr);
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
            default: return std::unexpected(r.invalid_type(e, "any value"));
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
