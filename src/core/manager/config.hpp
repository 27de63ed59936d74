// Turns a configuration change into a configuration the running core uses: regenerate,
// have the core check it, write the runtime file, make the core take it (reload, staging,
// restart or replacement) and only then commit the runtime record. Also the start-up
// fallback runtime file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/prfitem.hpp"
#include "core/manager/record.hpp"
#include "core/manager/stage.hpp"
#include "core/validate.hpp"
#include "draft/draft.hpp"

namespace core::manager::config {

using core::validate::ValidationOutcome;

inline constexpr std::chrono::milliseconds kDebounce{300};
inline constexpr std::chrono::seconds kStageConfirmWithin{5};

// The guarded entry of a configuration update: Skipped while exiting, Busy while another
// update runs, Skipped(Debounced) within 300 ms of the last one unless forced.
boost::asio::awaitable<base::Result<ValidationOutcome>> update_config_with_force(CoreManager& m,
                                                                                 bool force);
// A forced update that generates from the candidate list instead of the latest one; the
// caller commits the candidate once the core runs it.
boost::asio::awaitable<base::Result<ValidationOutcome>> apply(
    CoreManager& m, ::config::profiles::IProfiles candidate);
// A forced update; anything but Valid is an error carrying the outcome's text.
boost::asio::awaitable<base::Status> update_config(CoreManager& m);

// Regenerates from `profiles` (else the latest profile list), then applies.
boost::asio::awaitable<base::Result<ValidationOutcome>> regenerate_and_apply(
    CoreManager& m, std::optional<::config::profiles::IProfiles> profiles);
// The core step of a settings or template change whose caller holds the update flag and
// the runtime record's edit: regenerate into the runtime draft, have the core check it,
// write it, then reload (restart when the core cannot reload) or, with `restart`, restart
// the core on it; the runtime draft is committed once the core runs it. An invalid
// configuration is an error with the core's verdict.
boost::asio::awaitable<base::Status> apply_within_update(CoreManager& m, bool restart);

// Applies the generated runtime and commits or drops the edit set by the outcome.
boost::asio::awaitable<base::Result<ValidationOutcome>> apply_runtime_change(
    CoreManager& m, draft::DraftEditSet edits);
// Serialise, validate, write, hand to the core, commit unless stale.
boost::asio::awaitable<base::Result<ValidationOutcome>> apply_runtime_config(CoreManager& m);

boost::asio::awaitable<base::Status> reload_config_by_api(std::string path);
boost::asio::awaitable<base::Status> reload_or_restart(CoreManager& m, std::string runtime_path);
boost::asio::awaitable<base::Status> apply_config_by_service(CoreManager& m,
                                                             std::string runtime_path);
boost::asio::awaitable<StageAttempt> stage_with_confirmation(
    CoreManager& m, std::chrono::milliseconds confirm_within, std::string runtime_path);

// Writes the core settings template as the runtime file (header "# Tarnwick Runtime")
// and leaves it as the runtime record's pending draft; sends the notice on success.
boost::asio::awaitable<base::Status> save_runtime_config(std::string_view status,
                                                         std::string message);

}  // namespace core::manager::config
