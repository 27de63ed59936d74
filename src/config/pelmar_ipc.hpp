// The interface description of the settings records, and how they cross the boundary.
#pragma once

#include "config/dns_settings.hpp"
#include "config/pelmar.hpp"
#include "ipc/codec.hpp"

namespace config::pelmar {

void register_i_pelmar(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_i_pelmar(ipc::TypeCollection& c);
void register_i_pelmar_theme(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_i_pelmar_theme(ipc::TypeCollection& c);
void register_i_pelmar_test_item(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_i_pelmar_test_item(ipc::TypeCollection& c);

}  // namespace config::pelmar

namespace config::dns {
void register_profile_dns_settings(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_profile_dns_settings(ipc::TypeCollection& c);
}  // namespace config::dns

namespace ipc {

// A payload is a partial record: every field it leaves out stays absent.
template <>
struct Codec<config::pelmar::IPelmar> {
    static base::Result<config::pelmar::IPelmar> decode(const JsonValue& v);
    static JsonValue encode(const config::pelmar::IPelmar& settings);
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<config::pelmar::IPelmar>(c, &config::pelmar::register_i_pelmar);
    }
};

}  // namespace ipc
