// The interface description of the settings records, and how they cross the boundary.
#pragma once

#include "config/dns_settings.hpp"
#include "config/pelmar.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_i_pelmar(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_i_pelmar(TypeCollection& c);
void register_i_pelmar_theme(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_i_pelmar_theme(TypeCollection& c);
void register_i_pelmar_test_item(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_i_pelmar_test_item(TypeCollection& c);

}  // namespace ipc

namespace ipc {
void register_profile_dns_settings(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_profile_dns_settings(TypeCollection& c);
}  // namespace ipc

namespace ipc {

// A payload is a partial record: every field it leaves out stays absent.
template <>
struct Codec<config::pelmar::IPelmar> {
    static base::Result<config::pelmar::IPelmar> decode(const JsonValue& v);
    static JsonValue encode(const config::pelmar::IPelmar& settings);
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<config::pelmar::IPelmar>(c, &register_i_pelmar);
    }
};

}  // namespace ipc
