// Turns a configuration change into a configuration the running core uses: regenerate,
// have the core check it, write the runtime file, make the core take it (reload, staging,
// restart or replacement) and only then commit the runtime record. Also the start-up
// fallback runtime file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/config.hpp"
#include "config/pelmar.hpp"
#include "config/prfitem.hpp"
#include "config/runtime.hpp"
#include "core/manager/record.hpp"
#include "core/manager/stage.hpp"
#include "core/validate.hpp"
#include "draft/draft.hpp"
#include "generate/runtime.hpp"

namespace core::manager::config {

using core::validate::ValidationOutcome;

inline constexpr std::chrono::milliseconds kDebounce{300};
inline constexpr std::chrono::seconds kStageConfirmWithin{5};

// What a generation takes in place of the configuration object's latest values.
struct Candidate {
    std::optional<::config::profiles::IProfiles> profiles;
    std::optional<::config::pelmar::IPelmar> settings;
    std::optional<base::YamlMapping> ruruv_template;
    std::optional<std::uint16_t> mixed_port_override;
    // Given with `profiles`: the list is committed with the runtime record once the core
    // runs it, unless the committed list is no longer this one (an error tagged
    // ::config::config::ListChanged, the core left on the new text).
    std::shared_ptr<const ::config::profiles::IProfiles> commit_over;
};

// The guarded entry of a configuration update: Skipped while exiting, Busy while another
// update runs, Skipped(Debounced) within 300 ms of the last one unless forced.
boost::asio::awaitable<base::Result<ValidationOutcome>> update_config_with_force(CoreManager& m,
                                                                                 bool force);
// A forced update that waits its turn behind a running one (bounded); Busy once the wait
// runs out. For a save, whose text must not be dropped by the debounce.
boost::asio::awaitable<base::Result<ValidationOutcome>> update_config_in_turn(CoreManager& m);
// A forced update that generates from the candidate's values instead of the latest ones.
boost::asio::awaitable<base::Result<ValidationOutcome>> apply(CoreManager& m, Candidate candidate);
// The same, waiting (bounded) behind a running update instead of answering Busy.
boost::asio::awaitable<base::Result<ValidationOutcome>> apply_in_turn(CoreManager& m,
                                                                      Candidate candidate);
// A forced update; anything but Valid is an error carrying the outcome's text.
boost::asio::awaitable<base::Status> update_config(CoreManager& m);

// The runtime document and its file text that `chain` makes of the candidate, the rest read
// once from the latest values of `port`'s configuration object (the profile list, the
// settings, the template), `port`'s fallback port and the app home.
boost::asio::awaitable<base::Result<generate::Generated>> generate_document(
    generate::Chain& chain, const port::PortFallback& port, Candidate candidate);
// Commits `next` as the runtime record: after the core took it.
void commit_runtime(::config::config::Config& config, ::config::runtime::IRuntime next);
// The runtime file's text for the record the core last took (its pending draft when that
// has a configuration): for a start that is given no text.
boost::asio::awaitable<base::Result<std::string>> record_text(::config::config::Config& config);
// Writes `text` as the runtime file, at `file` or else the app home's runtime file.
boost::asio::awaitable<base::Result<std::filesystem::path>> write_runtime_file(
    std::string text, std::optional<std::filesystem::path> file = std::nullopt);

// Regenerates from the candidate (the latest values for what it leaves out), then applies.
boost::asio::awaitable<base::Result<ValidationOutcome>> regenerate_and_apply(CoreManager& m,
                                                                             Candidate candidate);
// The core step of a settings or template change whose caller holds the update flag and
// the runtime record's edit: generate, have the core check it, write it, then reload
// (restart when the core cannot reload) or, with `restart`, restart the core on it; the
// runtime record is committed once the core runs it. An invalid configuration is an error
// with the core's verdict.
boost::asio::awaitable<base::Status> apply_within_update(CoreManager& m, bool restart);

// How the core takes a checked, written runtime text.
enum class Take {
    ReloadOrRestart,  // a reload (staging in service mode); a restart where that fails
    Restart,          // a restart on it (a stopped core is started)
    None,             // nothing now: a stopped core starts on it
};

// Where an apply stopped: what its caller puts back depends on it.
enum class ApplyStep { Validate, BeforeWrite, Write, Core, BeforeCommit, Commit };
struct ApplyFailure {
    ApplyStep step;
    base::Error error;
};

// What a change holding more than the runtime record's edit adds to the apply. With
// `rolls_back` the caller puts the previous files and core back itself, so a failed core
// step commits nothing.
struct ApplySteps {
    Take take = Take::ReloadOrRestart;
    std::optional<::config::config::ListCommit> list;
    std::function<boost::asio::awaitable<base::Status>()> before_write;
    // After the core took the text, before any commit: its failure commits nothing.
    std::function<boost::asio::awaitable<base::Status>()> before_commit;
    bool rolls_back = false;
};

// The one apply of a generated candidate: the core's verdict, the runtime file, the core
// takes it, then one commit (the record unless stale, and the list when the core took
// the text). An invalid candidate is the core's verdict, not a failure.
boost::asio::awaitable<std::expected<ValidationOutcome, ApplyFailure>> apply_checked(
    CoreManager& m, generate::Generated next, ApplySteps steps);

// Applies `next` and releases the edit set of the runtime record; the record, and `list`
// when given, are committed when the core runs it.
boost::asio::awaitable<base::Result<ValidationOutcome>> apply_runtime_change(
    CoreManager& m, generate::Generated next, draft::DraftEditSet edits,
    std::optional<::config::config::ListCommit> list = std::nullopt);
// The same for a record that was not generated but edited from the current one.
boost::asio::awaitable<base::Result<ValidationOutcome>> apply_runtime_change(
    CoreManager& m, ::config::runtime::IRuntime next, draft::DraftEditSet edits);
// `apply_checked` with a reload, its failure as it is.
boost::asio::awaitable<base::Result<ValidationOutcome>> apply_runtime_config(
    CoreManager& m, generate::Generated next,
    std::optional<::config::config::ListCommit> list = std::nullopt);

boost::asio::awaitable<base::Status> reload_config_by_api(CoreManager& m, std::string path);
// A restart starts the core on `runtime_text`, the text written at `runtime_path`.
boost::asio::awaitable<base::Status> reload_or_restart(CoreManager& m, std::string runtime_path,
                                                       std::string runtime_text);
boost::asio::awaitable<base::Status> apply_config_by_service(CoreManager& m,
                                                             std::string runtime_path);
boost::asio::awaitable<StageAttempt> stage_with_confirmation(
    CoreManager& m, std::chrono::milliseconds confirm_within, std::string runtime_path);

// Writes the core settings template as the runtime file (header "# Tarnwick Runtime")
// and commits it as the runtime record; sends the notice on success.
boost::asio::awaitable<base::Status> save_runtime_config(::config::config::Config& config,
                                                         std::string_view status,
                                                         std::string message);

}  // namespace core::manager::config
