#include "config/prfitem.hpp"

#include <array>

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

base::Status opt_text(Reader& r, std::optional<std::string>& slot) {
    return store(r.optional<std::string>([&] { return r.text(); }), slot);
}
base::Status opt_bool(Reader& r, std::optional<bool>& slot) {
    return store(r.optional<bool>([&] { return r.boolean(); }), slot);
}
base::Status opt_u64(Reader& r, std::optional<std::uint64_t>& slot, std::string_view name) {
    return store(r.optional<std::uint64_t>([&] { return r.integer_unsigned(name, UINT64_MAX); }),
                 slot);
}

// Empty node: record with every field absent; mapping: read by `fields`.
template <class T, class F>
base::Result<T> node_record(Reader& r, std::string_view expected, F&& fields) {
    return r.node([&]() -> base::Result<T> {
        if (r.at_empty_plain()) {
            r.advance();
            return T{};
        }
        if (r.peek().kind != EventKind::MappingStart)
            return std::unexpected(r.invalid_type(r.peek(), expected));
        return fields(r);
    });
}

// A sequence taking one nesting unit, each element read by `element`.
template <class T, class F>
base::Result<std::vector<T>> sequence(Reader& r, F&& element) {
    return r.node([&]() -> base::Result<std::vector<T>> {
        const auto& e = r.peek();
        if (r.at_empty_plain()) {
            r.advance();
            return std::vector<T>{};
        }
        if (e.kind != EventKind::SequenceStart)
            return std::unexpected(r.invalid_type(e, "a sequence"));
        if (auto u = r.take_unit(e); !u) return std::unexpected(u.error());
        r.advance();
        std::vector<T> out;
        while (r.peek().kind != EventKind::SequenceEnd) {
            r.push_index(out.size());
            auto v = element(r);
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

}  // namespace

base::Result<PrfOption> visit_option_fields_yaml(Reader& r) {
    static constexpr std::array<std::string_view, 12> keys = {"user_agent",
                                                              "with_proxy",
                                                              "self_proxy",
                                                              "update_interval",
                                                              "timeout_seconds",
                                                              "danger_accept_invalid_certs",
                                                              "allow_auto_update",
                                                              "merge",
                                                              "script",
                                                              "rules",
                                                              "proxies",
                                                              "groups"};
    PrfOption o;
    auto st = r.record("struct PrfOption", keys, [&](std::size_t i) -> base::Status {
        switch (i) {
            case 0:
                return opt_text(r, o.user_agent);
            case 1:
                return opt_bool(r, o.with_proxy);
            case 2:
                return opt_bool(r, o.self_proxy);
            case 3:
                return opt_u64(r, o.update_interval, "u64");
            case 4:
                return opt_u64(r, o.timeout_seconds, "u64");
            case 5:
                return opt_bool(r, o.danger_accept_invalid_certs);
            case 6:
                return opt_bool(r, o.allow_auto_update);
            case 7:
                return opt_text(r, o.merge);
            case 8:
                return opt_text(r, o.script);
            case 9:
                return opt_text(r, o.rules);
            case 10:
                return opt_text(r, o.proxies);
            default:
                return opt_text(r, o.groups);
        }
    });
    if (!st) return std::unexpected(st.error());
    return o;
}

base::Result<PrfOption> deserialize_option_yaml(Reader& r) {
    return node_record<PrfOption>(r, "struct PrfOption", visit_option_fields_yaml);
}

base::Result<std::vector<PrfSelected>> deserialize_selected_yaml(Reader& r) {
    return sequence<PrfSelected>(r, [](Reader& rd) {
        return node_record<PrfSelected>(
            rd, "struct PrfSelected", [](Reader& rr) -> base::Result<PrfSelected> {
                static constexpr std::array<std::string_view, 2> keys = {"name", "now"};
                PrfSelected s;
                auto st = rr.record("struct PrfSelected", keys, [&](std::size_t i) {
                    return opt_text(rr, i == 0 ? s.name : s.now);
                });
                if (!st) return std::unexpected(st.error());
                return s;
            });
    });
}

base::Result<PrfExtra> deserialize_extra_yaml(Reader& r) {
    return r.node([&]() -> base::Result<PrfExtra> {
        const auto& e = r.peek();
        static constexpr std::array<std::string_view, 4> keys = {"upload", "download", "total",
                                                                 "expire"};
        if (r.at_empty_plain()) return std::unexpected(r.error_at(e, "missing field `upload`"));
        if (e.kind != EventKind::MappingStart)
            return std::unexpected(r.invalid_type(e, "struct PrfExtra"));
        PrfExtra x;
        std::uint64_t* slots[] = {&x.upload, &x.download, &x.total, &x.expire};
        std::vector<bool> seen;
        auto st = r.record(
            "struct PrfExtra", keys,
            [&](std::size_t i) -> base::Status {
                auto v = r.integer_unsigned("u64", UINT64_MAX);
                if (!v) return std::unexpected(v.error());
                *slots[i] = *v;
                return {};
            },
            &seen);
        if (!st) return std::unexpected(st.error());
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (!seen[i])
                return std::unexpected(
                    r.error_at(e, "missing field `" + std::string(keys[i]) + "`"));
        return x;
    });
}

base::Result<PrfItem> visit_item_fields_yaml(Reader& r) {
    static constexpr std::array<std::string_view, 11> keys = {
        "uid",      "type",  "name",    "file",   "desc", "url",
        "selected", "extra", "updated", "option", "home"};
    PrfItem item;
    auto st = r.record("struct PrfItem", keys, [&](std::size_t i) -> base::Status {
        switch (i) {
            case 0:
                return opt_text(r, item.uid);
            case 1:
                return opt_text(r, item.type);
            case 2:
                return opt_text(r, item.name);
            case 3:
                return opt_text(r, item.file);
            case 4:
                return opt_text(r, item.desc);
            case 5:
                return opt_text(r, item.url);
            case 6:
                return store(r.optional<std::vector<PrfSelected>>(
                                 [&] { return deserialize_selected_yaml(r); }),
                             item.selected);
            case 7:
                return store(r.optional<PrfExtra>([&] { return deserialize_extra_yaml(r); }),
                             item.extra);
            case 8:
                return opt_u64(r, item.updated, "usize");
            case 9:
                return store(r.optional<PrfOption>([&] { return deserialize_option_yaml(r); }),
                             item.option);
            default:
                return opt_text(r, item.home);
        }
    });
    if (!st) return std::unexpected(st.error());
    return item;
}

base::Result<PrfItem> deserialize_item_yaml(Reader& r) {
    return r.node([&]() -> base::Result<PrfItem> {
        // Only a bare empty entry is an empty item; "~" and "null" are refused here.
        const auto& e = r.peek();
        if (e.kind == EventKind::Scalar && e.style == base::ScalarStyle::Plain && e.tag.empty() &&
            e.text.empty()) {
            r.advance();
            return PrfItem{};
        }
        if (e.kind != EventKind::MappingStart)
            return std::unexpected(r.invalid_type(e, "struct PrfItem"));
        return visit_item_fields_yaml(r);
    });
}

}  // namespace config::prfitem

namespace config::profiles {

using yaml::EventKind;
using yaml::Reader;

base::Result<std::vector<prfitem::PrfItem>> visit_items_seq_yaml(Reader& r) {
    const auto& e = r.peek();
    if (auto u = r.take_unit(e); !u) return std::unexpected(u.error());
    r.advance();
    std::vector<prfitem::PrfItem> out;
    while (r.peek().kind != EventKind::SequenceEnd) {
        r.push_index(out.size());
        auto item = prfitem::deserialize_item_yaml(r);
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
}

base::Result<std::vector<prfitem::PrfItem>> deserialize_items_yaml(Reader& r) {
    return r.node([&]() -> base::Result<std::vector<prfitem::PrfItem>> {
        if (r.at_empty_plain()) {
            r.advance();
            return std::vector<prfitem::PrfItem>{};
        }
        if (r.peek().kind != EventKind::SequenceStart)
            return std::unexpected(r.invalid_type(r.peek(), "a sequence"));
        return visit_items_seq_yaml(r);
    });
}

base::Result<IProfiles> deserialize_yaml(std::string_view text) {
    auto doc = yaml::parse_document(text);
    if (!doc) return std::unexpected(doc.error());
    Reader r(*doc);
    return r.node([&]() -> base::Result<IProfiles> {
        IProfiles p;
        if (r.at_empty_plain()) {
            r.advance();
            return p;
        }
        if (r.peek().kind != EventKind::MappingStart)
            return std::unexpected(r.invalid_type(r.peek(), "struct IProfiles"));
        static constexpr std::array<std::string_view, 2> keys = {"current", "items"};
        auto st = r.record("struct IProfiles", keys, [&](std::size_t i) -> base::Status {
            if (i == 0) {
                auto c = r.optional<std::string>([&] { return r.text(); });
                if (!c) return std::unexpected(c.error());
                p.current = std::move(*c);
                return {};
            }
            auto items = r.optional<std::vector<prfitem::PrfItem>>(
                [&] { return deserialize_items_yaml(r); });
            if (!items) return std::unexpected(items.error());
            p.items = std::move(*items);
            return {};
        });
        if (!st) return std::unexpected(st.error());
        return p;
    });
}

}  // namespace config::profiles
