// Profile records as stored in profiles.yaml, each described once by a field table from
// which its readers, its writers and its interface description are derived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/yaml_reader.hpp"

namespace config::prfitem {

// One row of a field table. `omitted`: left out of files and of the interface's form
// when absent (otherwise written as null). `given`: the interface type is given rather
// than derived from how the field is stored.
struct FieldInfo {
    std::string_view member;
    std::string_view key;
    bool omitted;
    bool given;
};

// Value kinds of the record fields; each names the stored type.
namespace kind {
struct Text {
    using type = std::optional<std::string>;
};
struct Flag {
    using type = std::optional<bool>;
};
template <const char* Name>
struct Count {
    using type = std::optional<std::uint64_t>;
    static constexpr std::string_view name = Name;  // the expectation refusals give
};
inline constexpr char kU64[] = "u64";
inline constexpr char kUsize[] = "usize";
using U64 = Count<kU64>;
using Usize = Count<kUsize>;
// A required figure: never absent, and null is no figure.
struct Figure {
    using type = std::uint64_t;
};
template <class R>
struct Record {
    using type = std::optional<R>;
    using record = R;
};
template <class R>
struct List {
    using type = std::optional<std::vector<R>>;
    using record = R;
};
}  // namespace kind

// X(member, key, kind, omitted, given); members are declared in table order.
#define TW_PRF_DECLARE(member, key, k, omitted, given) ::config::prfitem::kind::k::type member{};
#define TW_PRF_VISIT(member, key, k, omitted, given)                        \
    f(::config::prfitem::FieldInfo{#member, key, omitted, given}, r.member, \
      ::config::prfitem::kind::k{});
// Defines for_each_field(record, f) for Rec: f(info, field, kind tag) in table order.
#define TW_PRF_FIELD_VISITOR(Rec, TABLE)                 \
    template <class R, class F>                          \
    requires std::is_same_v<std::remove_const_t<R>, Rec> \
    void for_each_field(R& r, F&& f) {                   \
        TABLE(TW_PRF_VISIT)                              \
    }

#define TW_PRF_SELECTED_FIELDS(X)      \
    X(name, "name", Text, false, true) \
    X(now, "now", Text, false, true)

#define TW_PRF_EXTRA_FIELDS(X)                    \
    X(upload, "upload", Figure, false, false)     \
    X(download, "download", Figure, false, false) \
    X(total, "total", Figure, false, false)       \
    X(expire, "expire", Figure, false, false)

#define TW_PRF_OPTION_FIELDS(X)                                                      \
    X(user_agent, "user_agent", Text, true, true)                                    \
    X(with_proxy, "with_proxy", Flag, true, false)                                   \
    X(self_proxy, "self_proxy", Flag, true, false)                                   \
    X(update_interval, "update_interval", U64, true, false)                          \
    X(timeout_seconds, "timeout_seconds", U64, true, false)                          \
    X(danger_accept_invalid_certs, "danger_accept_invalid_certs", Flag, true, false) \
    X(allow_auto_update, "allow_auto_update", Flag, true, false)                     \
    X(merge, "merge", Text, false, true)                                             \
    X(script, "script", Text, false, true)                                           \
    X(rules, "rules", Text, false, true)                                             \
    X(proxies, "proxies", Text, false, true)                                         \
    X(groups, "groups", Text, false, true)

#define TW_PRF_ITEM_FIELDS(X)                               \
    X(uid, "uid", Text, false, true)                        \
    X(type, "type", Text, false, true)                      \
    X(name, "name", Text, false, true)                      \
    X(file, "file", Text, false, true)                      \
    X(desc, "desc", Text, true, true)                       \
    X(url, "url", Text, true, true)                         \
    X(selected, "selected", List<PrfSelected>, true, false) \
    X(extra, "extra", Record<PrfExtra>, true, false)        \
    X(updated, "updated", Usize, false, false)              \
    X(option, "option", Record<PrfOption>, true, false)     \
    X(home, "home", Text, true, true)

struct PrfSelected {
    static constexpr std::string_view kName = "PrfSelected";
    TW_PRF_SELECTED_FIELDS(TW_PRF_DECLARE)
    bool operator==(const PrfSelected&) const = default;
};

struct PrfExtra {
    static constexpr std::string_view kName = "PrfExtra";
    TW_PRF_EXTRA_FIELDS(TW_PRF_DECLARE)
    bool operator==(const PrfExtra&) const = default;
};

struct PrfOption {
    static constexpr std::string_view kName = "PrfOption";
    TW_PRF_OPTION_FIELDS(TW_PRF_DECLARE)
    bool operator==(const PrfOption&) const = default;
};

struct PrfItem {
    static constexpr std::string_view kName = "PrfItem";
    TW_PRF_ITEM_FIELDS(TW_PRF_DECLARE)
    std::optional<std::string> file_data;  // in memory only: neither stored nor sent
    bool operator==(const PrfItem&) const = default;
};

TW_PRF_FIELD_VISITOR(PrfSelected, TW_PRF_SELECTED_FIELDS)
TW_PRF_FIELD_VISITOR(PrfExtra, TW_PRF_EXTRA_FIELDS)
TW_PRF_FIELD_VISITOR(PrfOption, TW_PRF_OPTION_FIELDS)
TW_PRF_FIELD_VISITOR(PrfItem, TW_PRF_ITEM_FIELDS)

// The keys of a record in table order.
template <class R>
const std::vector<std::string_view>& field_keys() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out;
        const R probe{};
        for_each_field(probe, [&](const FieldInfo& f, const auto&, auto) { out.push_back(f.key); });
        return out;
    }();
    return keys;
}

// Visits field `index` (in table order) alone.
template <class R, class F>
void visit_field(R& rec, std::size_t index, F&& f) {
    std::size_t i = 0;
    for_each_field(rec, [&](const FieldInfo& info, auto& field, auto k) {
        if (i++ == index) f(info, field, k);
    });
}

// How many leading fields a positional form must hold: up to the last required one.
template <class R>
std::size_t required_prefix() {
    std::size_t i = 0;
    std::size_t n = 0;
    const R probe{};
    for_each_field(probe, [&](const FieldInfo&, const auto&, auto k) {
        ++i;
        if constexpr (std::is_same_v<decltype(k), kind::Figure>) n = i;
    });
    return n;
}

}  // namespace config::prfitem

namespace config::profiles {

#define TW_PROFILES_FIELDS(X)                \
    X(current, "current", Text, false, true) \
    X(items, "items", List<prfitem::PrfItem>, false, false)

struct IProfiles {
    static constexpr std::string_view kTypeName = "app_lib::config::profiles::IProfiles";
    static constexpr std::string_view kName = "IProfiles";
    TW_PROFILES_FIELDS(TW_PRF_DECLARE)
    bool operator==(const IProfiles&) const = default;
};

TW_PRF_FIELD_VISITOR(IProfiles, TW_PROFILES_FIELDS)

// Reads one profile-list document strictly: unknown keys are skipped whole, a repeated
// key, a wrong type or a missing figure fails with the value's position and key path.
base::Result<IProfiles> deserialize_yaml(std::string_view text);

// The stored form of the list.
base::YamlValue to_yaml(const IProfiles& profiles);

}  // namespace config::profiles
