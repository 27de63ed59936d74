// The interface description of the profile command records, and the thin command forms
// the table binds.
#pragma once

#include "cmd/profile.hpp"
#include "cmd/profile_switch.hpp"
#include "ipc/codec.hpp"
#include "ipc/prfitem_types.hpp"

namespace ipc {

void register_profile_create(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_profile_create(TypeCollection& c);
void register_profile_patch(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_profile_patch(TypeCollection& c);

void register_profile_selection(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_profile_selection(TypeCollection& c);

}  // namespace ipc

namespace ipc {

template <>
struct Codec<cmd::profile::ProfileCreate> {
    static base::Result<cmd::profile::ProfileCreate> decode(const JsonValue& v) {
        return cmd::profile::decode_profile_create(v);
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::cmd::profile::ProfileCreate", {}, false,
                           &register_profile_create, nullptr);
    }
};

template <>
struct Codec<cmd::profile::ProfilePatch> {
    static base::Result<cmd::profile::ProfilePatch> decode(const JsonValue& v) {
        return cmd::profile::decode_profile_patch(v);
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::cmd::profile::ProfilePatch", {}, false,
                           &register_profile_patch, nullptr);
    }
};

template <>
struct Codec<cmd::profile::ProfileSelection> {
    static base::Result<cmd::profile::ProfileSelection> decode(const JsonValue& v) {
        return cmd::profile::decode_profile_selection(v);
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<cmd::profile::ProfileSelection>(c, &register_profile_selection);
    }
};

}  // namespace ipc
