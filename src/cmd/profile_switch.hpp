// Making another profile current: the switch that moves the running core with it, and
// the rollback after the core refused the new profile.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "config/prfitem_json.hpp"
#include "core/validate.hpp"

namespace cmd::profile {

struct ProfileSelection {
    static constexpr std::string_view kTypeName = "app_lib::cmd::profile::ProfileSelection";
    std::optional<std::string> current;
    bool operator==(const ProfileSelection&) const = default;
};
// An object; "current" a string, null or missing; other keys ignored.
base::Result<ProfileSelection> decode_profile_selection(const config::prfitem::JsonValue& v);

using SwitchResult = std::expected<core::validate::ValidationOutcome, CommandFailure>;

boost::asio::awaitable<SwitchResult> switch_profile(std::optional<std::string> uid);
// "patch_profiles_config"; the tray's profile entries call it too.
boost::asio::awaitable<SwitchResult> patch_profiles_config(ProfileSelection profiles);
// Gives the committed list its previous current profile back; never fails.
boost::asio::awaitable<void> restore_previous_profile(std::optional<std::string> previous);

}  // namespace cmd::profile
