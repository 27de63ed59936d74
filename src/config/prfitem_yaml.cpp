#include <type_traits>

#include "config/prfitem.hpp"

namespace config::prfitem {

namespace {

using yaml::EventKind;
using yaml::Reader;

template <class T>
base::Status store(base::Result<T> r, T& slot) {
    if (!r) return std::unexpected(r.error());
    slot = std::move(*r);
    return {};
}

template <class R>
base::Result<R> read_record(Reader& r);

// A sequence taking one nesting unit; an empty node is an empty list.
template <class R>
base::Result<std::vector<R>> read_list(Reader& r) {
    return r.node([&]() -> base::Result<std::vector<R>> {
        const auto& e = r.peek();
        if (r.at_empty_plain()) {
            r.advance();
            return std::vector<R>{};
        }
        if (e.kind != EventKind::SequenceStart)
            return std::unexpected(r.invalid_type(e, "a sequence"));
        if (auto u = r.take_unit(e); !u) return std::unexpected(u.error());
        r.advance();
        std::vector<R> out;
        while (r.peek().kind != EventKind::SequenceEnd) {
            r.push_index(out.size());
            auto v = read_record<R>(r);
            r.pop_path();
            if (!v) {
                r.give_unit();
                return std::unexpected(v.error());
            }
            out.push_back(std::move(*v));
        }
        r.advance();
        r.give_unit();
        return out;
    });
}

template <class K, class T>
base::Status read_value(Reader& r, K, T& slot) {
    if constexpr (std::is_same_v<K, kind::Text>) {
        return store(r.optional<std::string>([&] { return r.text(); }), slot);
    } else if constexpr (std::is_same_v<K, kind::Flag>) {
        return store(r.optional<bool>([&] { return r.boolean(); }), slot);
    } else if constexpr (std::is_same_v<K, kind::Figure>) {
        return store(r.integer_unsigned("u64", UINT64_MAX), slot);
    } else if constexpr (requires { K::name; }) {
        return store(
            r.optional<std::uint64_t>([&] { return r.integer_unsigned(K::name, UINT64_MAX); }),
            slot);
    } else {
        using R = typename K::record;
        if constexpr (std::is_same_v<T, std::optional<R>>) {
            return store(r.optional<R>([&] { return read_record<R>(r); }), slot);
        } else {
            return store(r.optional<std::vector<R>>([&] { return read_list<R>(r); }), slot);
        }
    }
}

// An empty node is a record with every field absent; anything but a mapping is refused;
// every required figure must be there.
template <class R>
base::Result<R> read_record(Reader& r) {
    return r.node([&]() -> base::Result<R> {
        const auto& e = r.peek();
        const std::string expected = "struct " + std::string(R::kName);
        R out;
        std::vector<bool> seen;
        if (r.at_empty_plain()) {
            r.advance();
        } else if (e.kind != EventKind::MappingStart) {
            return std::unexpected(r.invalid_type(e, expected));
        } else {
            auto st = r.record(
                expected, field_keys<R>(),
                [&](std::size_t i) {
                    base::Status read;
                    visit_field(out, i, [&](const FieldInfo&, auto& field, auto k) {
                        read = read_value(r, k, field);
                    });
                    return read;
                },
                &seen);
            if (!st) return std::unexpected(st.error());
        }
        std::size_t i = 0;
        std::optional<std::string_view> missing;
        for_each_field(out, [&](const FieldInfo& f, const auto&, auto k) {
            if constexpr (std::is_same_v<decltype(k), kind::Figure>)
                if ((i >= seen.size() || !seen[i]) && !missing) missing = f.key;
            ++i;
        });
        if (missing)
            return std::unexpected(r.error_at(e, fmt::format("missing field `{}`", *missing)));
        return out;
    });
}

template <class R>
base::YamlValue record_yaml(const R& rec);

template <class K, class T>
base::YamlValue value_yaml(K, const T& v) {
    if constexpr (requires { typename K::record; }) {
        if constexpr (std::is_same_v<T, typename K::record>) {
            return record_yaml(v);
        } else {
            base::YamlSequence seq;
            seq.reserve(v.size());
            for (const auto& e : v) seq.push_back(record_yaml(e));
            return base::YamlValue(std::move(seq));
        }
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return base::YamlValue(static_cast<unsigned long long>(v));
    } else {
        return base::YamlValue(v);
    }
}

template <class R>
base::YamlValue record_yaml(const R& rec) {
    base::YamlMapping m;
    for_each_field(rec, [&](const FieldInfo& f, const auto& field, auto k) {
        if constexpr (std::is_same_v<decltype(k), kind::Figure>) {
            m.push_back(f.key, value_yaml(k, field));
        } else if (field) {
            m.push_back(f.key, value_yaml(k, *field));
        } else if (!f.omitted) {
            m.push_back(f.key, nullptr);
        }
    });
    return base::YamlValue(std::move(m));
}

}  // namespace

}  // namespace config::prfitem

namespace config::profiles {

base::Result<IProfiles> deserialize_yaml(std::string_view text) {
    auto doc = yaml::parse_document(text);
    if (!doc) return std::unexpected(doc.error());
    yaml::Reader r(*doc);
    return prfitem::read_record<IProfiles>(r);
}

base::YamlValue to_yaml(const IProfiles& profiles) {
    return prfitem::record_yaml(profiles);
}

}  // namespace config::profiles
