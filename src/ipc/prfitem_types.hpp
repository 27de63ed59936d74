// The interface description of the profile records, and how they cross the boundary.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "config/prfitem.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_prf_item(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_prf_item(TypeCollection& c);
void register_prf_selected(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_prf_selected(TypeCollection& c);
void register_prf_extra(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_prf_extra(TypeCollection& c);
void register_prf_option(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_prf_option(TypeCollection& c);

TypeDescription prf_item_ref(TypeCollection& c);
TypeDescription prf_selected_ref(TypeCollection& c);
TypeDescription prf_extra_ref(TypeCollection& c);
TypeDescription prf_option_ref(TypeCollection& c);

}  // namespace ipc

namespace ipc {
void register_i_profiles(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_i_profiles(TypeCollection& c);
}  // namespace ipc

namespace ipc {

namespace prfitem_kind = ::config::prfitem::kind;

// The interface form of each field kind, before it is made nullable.
inline TypeDescription kind_type(TypeCollection& c, prfitem_kind::Text) {
    return describe_string(c);
}
inline TypeDescription kind_type(TypeCollection&, prfitem_kind::Flag) {
    return primitive(Primitive::bool_);
}
inline TypeDescription kind_type(TypeCollection&, prfitem_kind::U64) {
    return primitive(Primitive::uint64);
}
inline TypeDescription kind_type(TypeCollection&, prfitem_kind::Usize) {
    return primitive(Primitive::uintptr);
}
inline TypeDescription kind_type(TypeCollection&, prfitem_kind::Figure) {
    return primitive(Primitive::uint64);
}
inline TypeDescription record_ref(TypeCollection& c, const config::prfitem::PrfItem*) {
    return prf_item_ref(c);
}
inline TypeDescription record_ref(TypeCollection& c, const config::prfitem::PrfSelected*) {
    return prf_selected_ref(c);
}
inline TypeDescription record_ref(TypeCollection& c, const config::prfitem::PrfExtra*) {
    return prf_extra_ref(c);
}
inline TypeDescription record_ref(TypeCollection& c, const config::prfitem::PrfOption*) {
    return prf_option_ref(c);
}
template <class R>
TypeDescription kind_type(TypeCollection& c, prfitem_kind::Record<R>) {
    return record_ref(c, static_cast<const R*>(nullptr));
}
template <class R>
TypeDescription kind_type(TypeCollection& c, prfitem_kind::List<R>) {
    return describe_list(c, record_ref(c, static_cast<const R*>(nullptr)));
}

// Field docs by key, for the few fields that carry them.
using FieldDocs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Adds the fields of a record's table in order: a member named apart from its key is
// renamed to it; an omitted field is skipped when absent.
template <class R>
void describe_fields(TypeCollection& c, StructBuilder& b, FieldDocs docs = {}) {
    const R probe{};
    for_each_field(probe, [&](const config::prfitem::FieldInfo& f, const auto&, auto k) {
        Attributes a;
        if (f.omitted) a.emplace(std::string(kSkipIf), std::string("is_none"));
        // The item's kind is declared `itype` on the interface: "type" is its wire name only.
        const std::string_view member = f.member == "type" ? "itype" : f.member;
        if (member != f.key) {
            a.emplace("wire:field:rename_serialize", std::string(f.key));
            a.emplace("wire:field:rename_deserialize", std::string(f.key));
        }
        TypeDescription ty = kind_type(c, k);
        if constexpr (!std::is_same_v<decltype(k), prfitem_kind::Figure>)
            ty = nullable(std::move(ty));
        std::string doc;
        for (const auto& [key, text] : docs)
            if (key == f.key) doc = text;
        if (f.given)
            b.override_field(std::string(member), std::move(ty), std::move(a), std::move(doc));
        else
            b.field(std::string(member), std::move(ty), std::move(doc), std::move(a));
    });
}

}  // namespace ipc

namespace ipc {

template <>
struct Codec<config::prfitem::PrfOption> {
    static base::Result<config::prfitem::PrfOption> decode(const JsonValue& v);
    static TypeDescription describe(TypeCollection& c) { return prf_option_ref(c); }
};

template <>
struct Codec<config::profiles::IProfiles> {
    static JsonValue encode(const config::profiles::IProfiles& p);
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<config::profiles::IProfiles>(c, &register_i_profiles);
    }
};

}  // namespace ipc
