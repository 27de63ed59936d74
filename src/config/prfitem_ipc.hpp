// The interface description of the profile records, and how they cross the boundary.
#pragma once

#include "config/prfitem.hpp"
#include "ipc/codec.hpp"

namespace config::prfitem {

void register_prf_item(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_prf_item(ipc::TypeCollection& c);
void register_prf_selected(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_prf_selected(ipc::TypeCollection& c);
void register_prf_extra(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_prf_extra();
void register_prf_option(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_prf_option(ipc::TypeCollection& c);

ipc::TypeDescription prf_item_ref(ipc::TypeCollection& c);
ipc::TypeDescription prf_selected_ref(ipc::TypeCollection& c);
ipc::TypeDescription prf_extra_ref(ipc::TypeCollection& c);
ipc::TypeDescription prf_option_ref(ipc::TypeCollection& c);

}  // namespace config::prfitem

namespace config::profiles {
void register_i_profiles(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_i_profiles(ipc::TypeCollection& c);
}  // namespace config::profiles

namespace ipc {

template <>
struct Codec<config::prfitem::PrfOption> {
    static base::Result<config::prfitem::PrfOption> decode(const JsonValue& v);
    static TypeDescription describe(TypeCollection& c) { return config::prfitem::prf_option_ref(c); }
};

template <>
struct Codec<config::profiles::IProfiles> {
    static JsonValue encode(const config::profiles::IProfiles& p);
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<config::profiles::IProfiles>(c, &config::profiles::register_i_profiles);
    }
};

}  // namespace ipc
