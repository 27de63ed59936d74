// Making another profile current: the switch that moves the running core with it, and
// the rollback after the core refused the new profile.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "core/validate.hpp"
#include "ipc/codec.hpp"

namespace cmd::profile {

struct ProfileSelection {
    static constexpr std::string_view kTypeName = "app_lib::cmd::profile::ProfileSelection";
    std::optional<std::string> current;
    bool operator==(const ProfileSelection&) const = default;
};
// An object; "current" a string, null or missing; other keys ignored.
base::Result<ProfileSelection> decode_profile_selection(const ipc::JsonValue& v);
void register_profile_selection(ipc::TypeCollection& c, ipc::NamedTypeDescription& t);
ipc::TypeDescription describe_profile_selection(ipc::TypeCollection& c);

using SwitchResult = std::expected<core::validate::ValidationOutcome, CommandFailure>;

boost::asio::awaitable<SwitchResult> switch_profile(std::optional<std::string> uid);
// "patch_profiles_config"; the tray's profile entries call it too.
boost::asio::awaitable<SwitchResult> patch_profiles_config(ProfileSelection profiles);
// Gives the committed list its previous current profile back; never fails.
boost::asio::awaitable<void> restore_previous_profile(std::optional<std::string> previous);

}  // namespace cmd::profile

namespace ipc {
template <>
struct Codec<cmd::profile::ProfileSelection> {
    static base::Result<cmd::profile::ProfileSelection> decode(const JsonValue& v) {
        return cmd::profile::decode_profile_selection(v);
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<cmd::profile::ProfileSelection>(c, &cmd::profile::register_profile_selection);
    }
};
}  // namespace ipc
