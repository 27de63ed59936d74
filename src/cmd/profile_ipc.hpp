// The interface description of the profile command records, and the thin command forms
// the table binds.
#pragma once

#include "cmd/profile.hpp"
#include "config/prfitem_ipc.hpp"
#include "ipc/codec.hpp"

namespace cmd::profile {

void register_profile_create(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_profile_create(ipc::TypeCollection& c);
void register_profile_patch(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_profile_patch(ipc::TypeCollection& c);

// "get_profiles" is declared fallible like its neighbours, though it never fails.
boost::asio::awaitable<std::expected<std::shared_ptr<const IProfiles>, CommandFailure>> get_profiles_command();

}  // namespace cmd::profile

namespace ipc {

template <>
struct Codec<cmd::profile::ProfileCreate> {
    static base::Result<cmd::profile::ProfileCreate> decode(const JsonValue& v) {
        return cmd::profile::decode_profile_create(v);
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::cmd::profile::ProfileCreate", {}, false, &cmd::profile::register_profile_create,
                           nullptr);
    }
};

template <>
struct Codec<cmd::profile::ProfilePatch> {
    static base::Result<cmd::profile::ProfilePatch> decode(const JsonValue& v) {
        return cmd::profile::decode_profile_patch(v);
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::cmd::profile::ProfilePatch", {}, false, &cmd::profile::register_profile_patch,
                           nullptr);
    }
};

}  // namespace ipc
