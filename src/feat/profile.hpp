// Profile operations shared by the commands, the tray, the hotkeys and the timer, and
// the one road by which they reach the core manager.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/prfitem.hpp"
#include "core/manager/config.hpp"
#include "core/validate.hpp"

namespace feat::profile {

using core::manager::config::ProfilesUpdateOutcome;
using core::validate::ValidationOutcome;

// The core manager's configuration updates; tests put their own in place.
struct CoreApply {
    std::function<boost::asio::awaitable<base::Result<ValidationOutcome>>(bool force)> update_config_with_force;
    std::function<boost::asio::awaitable<base::Result<ProfilesUpdateOutcome>>(config::profiles::IProfiles next,
                                                                              config::profiles::IProfiles previous)>
        update_config_forced_with_profiles;
};
// Unset members go to the core manager.
void set_core_apply(CoreApply apply);
boost::asio::awaitable<base::Result<ValidationOutcome>> update_config_with_force(bool force);
boost::asio::awaitable<base::Result<ProfilesUpdateOutcome>> update_config_forced_with_profiles(
    config::profiles::IProfiles next, config::profiles::IProfiles previous);

// Downloads the remote profile again, stores it and, when it is the current profile,
// has the core take it.
boost::asio::awaitable<base::Status> update_profile(std::string uid, std::optional<config::prfitem::PrfOption> option,
                                                    bool manual);

// Regenerates the runtime configuration from the current profile and applies it.
boost::asio::awaitable<base::Result<ValidationOutcome>> enhance_profiles();

}  // namespace feat::profile
