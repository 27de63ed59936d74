// Making another profile current: the switch that moves the running core with it and
// keeps the list as it was when the core refuses the new profile.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "cmd/profile.hpp"
#include "config/prfitem_json.hpp"
#include "core/validate.hpp"

namespace cmd::profile {

struct Context;

struct ProfileSelection {
    static constexpr std::string_view kTypeName = "app_lib::cmd::profile::ProfileSelection";
    std::optional<std::string> current;
    bool operator==(const ProfileSelection&) const = default;
};
// An object; "current" a string, null or missing; other keys ignored.
base::Result<ProfileSelection> decode_profile_selection(const config::prfitem::JsonValue& v);

using SwitchResult = std::expected<core::validate::ValidationOutcome, CommandFailure>;

boost::asio::awaitable<SwitchResult> switch_profile(const Context& context,
                                                    std::optional<std::string> uid);
// "patch_profiles_config"; the tray's profile entries call it too.
boost::asio::awaitable<SwitchResult> patch_profiles_config(const Context& context,
                                                           ProfileSelection profiles);

}  // namespace cmd::profile
