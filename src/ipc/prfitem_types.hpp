// The interface description of the profile records, and how they cross the boundary.
#pragma once

#include "config/prfitem.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_prf_item(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_prf_item(TypeCollection& c);
void register_prf_selected(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_prf_selected(TypeCollection& c);
void register_prf_extra(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_prf_extra();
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
