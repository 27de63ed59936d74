#include "core/manager/config.hpp"

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.hpp"
#include "base/debug_text.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "config/ruruv.hpp"
#include "core/manager/env.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/port.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "dravlin/client/operations.hpp"
#include "dravlin/client/state.hpp"
#include "generate/runtime.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace core::manager::config {

namespace asio = boost::asio;
namespace cfg = ::config::config;
using namespace asio::experimental::awaitable_operators;

namespace {

base::Error busy_error(const draft::DraftBusy& busy) {
    return base::Error(busy.message());
}

// One commit after the core was handed the file: the runtime record takes `next` when the
// core took it, or when a core started after the file was written is running anyway; the
// list only when the core took it.
asio::awaitable<base::Status> commit_after_run(CoreManager& m, ::config::runtime::IRuntime next,
                                               bool failed, std::uint64_t g0,
                                               std::optional<cfg::ListCommit> list) {
    std::optional<::config::runtime::IRuntime> record;
    if (commit_after_apply((g0 & 1) != 0, g0, failed, m.generation())) record = std::move(next);
    if (failed) list.reset();
    if (!record && !list) co_return base::Status{};
    co_return co_await m.config().commit_applied(std::move(record), std::move(list));
}

void queue_ruruv_refresh() {
    ::config::announce::queue_refresh(::config::announce::RefreshKind::RuruvConfig);
}

}  // namespace

namespace {

asio::awaitable<std::optional<ConfigUpdateGuard>> claim_update(CoreManager& m, bool wait) {
    if (wait) co_return co_await ConfigUpdateGuard::claim_within(m, lifecycle::kUpdateWaitLimit);
    co_return ConfigUpdateGuard::claim(m);
}

asio::awaitable<base::Result<ValidationOutcome>> guarded_update(CoreManager& m, bool force,
                                                                Candidate candidate,
                                                                bool wait = false) {
    if (m.notice_handle().is_exiting())
        co_return ValidationOutcome::skipped(core::validate::ValidationSkipReason::Exiting);
    auto guard = co_await claim_update(m, wait);
    if (wait && m.notice_handle().is_exiting())
        co_return ValidationOutcome::skipped(core::validate::ValidationSkipReason::Exiting);
    if (!guard) {
        TLOG_DEBUG(Core, "Configuration update is already running");
        co_return ValidationOutcome::busy();
    }
    if (force) {
        m.record_update_instant();
    } else if (!m.debounce_config_update()) {
        TLOG_DEBUG(Core, "Skipping config update due to debounce");
        co_return ValidationOutcome::skipped(core::validate::ValidationSkipReason::Debounced);
    }
    co_return co_await regenerate_and_apply(m, std::move(candidate));
}

}  // namespace

asio::awaitable<base::Result<ValidationOutcome>> update_config_with_force(CoreManager& m,
                                                                          bool force) {
    Candidate latest;
    co_return co_await guarded_update(m, force, std::move(latest));
}

asio::awaitable<base::Result<ValidationOutcome>> update_config_in_turn(CoreManager& m) {
    Candidate latest;
    co_return co_await guarded_update(m, true, std::move(latest), true);
}

asio::awaitable<base::Result<ValidationOutcome>> apply(CoreManager& m, Candidate candidate) {
    co_return co_await guarded_update(m, true, std::move(candidate));
}

asio::awaitable<base::Result<ValidationOutcome>> apply_in_turn(CoreManager& m,
                                                               Candidate candidate) {
    co_return co_await guarded_update(m, true, std::move(candidate), true);
}

asio::awaitable<base::Status> update_config(CoreManager& m) {
    auto r = co_await update_config_with_force(m, true);
    if (!r) co_return std::unexpected(std::move(r.error()));
    if (r->is_valid()) co_return base::Status{};
    co_return base::fail(r->text());
}

asio::awaitable<base::Result<generate::Generated>> generate_document(
    generate::Chain& chain, const core::port::PortFallback& port, Candidate c) {
    if (!c.profiles || !c.settings || !c.ruruv_template) {
        auto* g = co_await port.config().records();
        if (!c.profiles) c.profiles = *g->profiles.latest();
        if (!c.settings) c.settings = *g->pelmar.latest();
        if (!c.ruruv_template) c.ruruv_template = base::YamlMapping(*g->ruruv.latest());
    }
    if (!c.mixed_port_override) c.mixed_port_override = port.mixed_port_override();
    generate::Inputs in{std::move(*c.profiles), std::move(*c.settings),
                        std::move(*c.ruruv_template), *c.mixed_port_override,
                        utils::dirs::app_home_dir()};
    co_return co_await generate::document(chain, std::move(in));
}

void commit_runtime(cfg::Config& config, ::config::runtime::IRuntime next) {
    config.commit_record(std::move(next));
}

asio::awaitable<base::Result<std::string>> record_text(cfg::Config& config) {
    auto rt = co_await config.runtime();
    auto chosen = rt.latest();
    if (!chosen->config) chosen = rt.committed();
    co_return co_await generate::runtime_file_text(std::move(chosen));
}

asio::awaitable<base::Result<std::filesystem::path>> write_runtime_file(
    std::string text, std::optional<std::filesystem::path> file) {
    if (!file) {
        auto home = utils::dirs::app_home_dir();
        if (!home) co_return std::unexpected(std::move(home.error()));
        file = *home / generate::kRuntimeFile;
    }
    auto st = co_await utils::help::save_yaml(*file, std::move(text));
    if (!st) co_return std::unexpected(std::move(st.error()));
    co_return std::move(*file);
}

asio::awaitable<base::Result<ValidationOutcome>> regenerate_and_apply(CoreManager& m,
                                                                      Candidate candidate) {
    auto runtime = co_await m.config().runtime();
    auto begun = draft::begin_all({runtime.layer()});
    if (!begun) co_return base::fail(busy_error(begun.error()));
    draft::DraftEditSet edits = std::move(*begun);
    std::optional<cfg::ListCommit> list;
    if (candidate.commit_over && candidate.profiles)
        list = cfg::ListCommit{std::move(candidate.commit_over), *candidate.profiles};
    auto next = co_await generate_document(m.chain(), m.port(), std::move(candidate));
    if (!next) {
        // The outer message alone: its causes would only repeat details of the chain.
        const std::string message = next.error().message();
        co_return ValidationOutcome::invalid(core::validate::classify_error(message), message);
    }
    co_return co_await apply_runtime_change(m, std::move(*next), std::move(edits), std::move(list));
}

asio::awaitable<base::Result<ValidationOutcome>> apply_runtime_change(
    CoreManager& m, generate::Generated next, draft::DraftEditSet edits,
    std::optional<cfg::ListCommit> list) {
    auto runtime = co_await m.config().runtime();
    auto before = runtime.committed();
    auto applied = co_await apply_runtime_config(m, std::move(next), std::move(list));
    // A list refused after the core took the text leaves the core and the record moved.
    const bool ran =
        applied ? applied->is_valid() : applied.error().find_tag<cfg::ListChanged>() != nullptr;
    if (ran) {
        draft::commit_all(std::move(edits));
        co_return applied;
    }
    { auto dropped = std::move(edits); }
    if (!applied && runtime.committed() != before) queue_ruruv_refresh();
    co_return applied;
}

asio::awaitable<base::Result<ValidationOutcome>> apply_runtime_change(
    CoreManager& m, ::config::runtime::IRuntime next, draft::DraftEditSet edits) {
    auto text = co_await generate::runtime_file_text(next);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(std::move(home.error()));
    auto profiles = (co_await m.config().profiles()).latest();
    generate::Generated edited{std::move(next), std::move(*text), *home / generate::kRuntimeFile,
                               ::config::profiles::current_label(*profiles)};
    co_return co_await apply_runtime_change(m, std::move(edited), std::move(edits));
}

namespace {

asio::awaitable<base::Status> take_text(CoreManager& m, Take take,
                                        const std::filesystem::path& path, std::string text) {
    if (take == Take::None) co_return base::Status{};
    if (take == Take::Restart) {
        auto restarted = co_await lifecycle::restart_core_inner(m, std::move(text));
        if (restarted) m.record_outcome("restarted");
        co_return restarted;
    }
    if (m.run_state().running_mode() == RunningMode::Service) {
        auto lock = co_await m.lifecycle_lock().lock();
        if (m.run_state().running_mode() != RunningMode::Service)
            co_return base::fail("core mode changed while applying service configuration");
        co_return co_await apply_config_by_service(m, path.string());
    }
    auto path_text = utils::dirs::path_to_str(path);
    if (!path_text) co_return std::unexpected(std::move(path_text.error()));
    co_return co_await reload_or_restart(m, std::string(*path_text), std::move(text));
}

}  // namespace

asio::awaitable<std::expected<ValidationOutcome, ApplyFailure>> apply_checked(
    CoreManager& m, generate::Generated next, ApplySteps steps) {
    auto failed = [](ApplyStep step, base::Error error) {
        return std::unexpected(ApplyFailure{step, std::move(error)});
    };
    auto verdict = co_await m.validator().validate_config_with_core(next.text, next.profile);
    if (!verdict) co_return failed(ApplyStep::Validate, std::move(verdict.error()));
    if (!verdict->is_valid()) co_return *verdict;
    if (steps.before_write) {
        if (auto st = co_await steps.before_write(); !st)
            co_return failed(ApplyStep::BeforeWrite, std::move(st.error()));
    }
    auto path = co_await write_runtime_file(next.text, next.file);
    if (!path) co_return failed(ApplyStep::Write, std::move(path.error()));
    const auto g0 = m.generation();
    auto result = co_await take_text(m, steps.take, *path, std::move(next.text));
    if (!result && steps.rolls_back) co_return failed(ApplyStep::Core, std::move(result.error()));
    if (result && steps.before_commit) {
        if (auto st = co_await steps.before_commit(); !st)
            co_return failed(ApplyStep::BeforeCommit, std::move(st.error()));
    }
    auto committed =
        co_await commit_after_run(m, std::move(next.record), !result, g0, std::move(steps.list));
    if (!result) co_return failed(ApplyStep::Core, std::move(result.error()));
    if (!committed) co_return failed(ApplyStep::Commit, std::move(committed.error()));
    co_return ValidationOutcome::valid();
}

asio::awaitable<base::Result<ValidationOutcome>> apply_runtime_config(
    CoreManager& m, generate::Generated next, std::optional<cfg::ListCommit> list) {
    // Named, not a temporary in the call: g++ 12 destroys such a coroutine argument twice.
    ApplySteps steps{.list = std::move(list)};
    auto applied = co_await apply_checked(m, std::move(next), std::move(steps));
    if (!applied) co_return std::unexpected(std::move(applied.error().error));
    co_return *applied;
}

asio::awaitable<base::Status> apply_within_update(CoreManager& m, bool restart) {
    if (m.notice_handle().is_exiting()) co_return base::fail("application is exiting");
    Candidate latest;
    auto next = co_await generate_document(m.chain(), m.port(), std::move(latest));
    if (!next) co_return std::unexpected(std::move(next.error()));
    ApplySteps steps{.take = restart ? Take::Restart : Take::ReloadOrRestart};
    auto applied = co_await apply_checked(m, std::move(*next), std::move(steps));
    if (!applied) co_return std::unexpected(std::move(applied.error().error));
    if (!applied->is_valid()) co_return base::fail(applied->text());
    co_return base::Status{};
}

asio::awaitable<base::Status> reload_config_by_api(CoreManager& m, std::string path) {
    auto r = co_await dravlin::mihomo::reload_config(*m.client(), path, true);
    if (!r) co_return base::fail(r.error().to_base());
    co_return base::Status{};
}

asio::awaitable<base::Status> reload_or_restart(CoreManager& m, std::string runtime_path,
                                                std::string runtime_text) {
    auto reloaded = co_await reload_config_by_api(m, runtime_path);
    if (reloaded) {
        m.record_outcome("reloaded");
        co_return base::Status{};
    }
    TLOG_WARN(
        Core,
        "Failed to apply configuration by mihomo api, restart core to apply it, error msg: {:#}",
        reloaded.error());
    auto restarted = co_await lifecycle::restart_core_inner(m, std::move(runtime_text));
    if (restarted) {
        m.record_outcome("restarted");
        co_return base::Status{};
    }
    TLOG_ERROR(Core, "Failed to restart core: {:#}", restarted.error());
    // The configuration passed the core's own test: with no core left, the failure is the
    // core's absence, and callers that read only the outer text must see that.
    if (m.run_state().running_mode() == RunningMode::NotRunning) {
        const base::Error& e = restarted.error();
        std::string text = fmt::format(
            "failed to apply the configuration: the core is not running: {}", e.message());
        co_return base::fail(e.cause() ? base::Error(std::move(text), *e.cause())
                                       : base::Error(std::move(text)));
    }
    co_return base::fail(
        base::Error("failed to apply the configuration", std::move(restarted.error())));
}

std::string StageRejection::debug_text() const {
    switch (kind) {
        case Kind::CoreNotRunning:
            return "CoreNotRunning";
        case Kind::CoreRestarted:
            return "CoreRestarted";
        case Kind::CorePathChanged:
            return "CorePathChanged";
        case Kind::RuntimeUnwritable:
            return "RuntimeUnwritable { detail: " + base::text::debug_quote(detail) + " }";
    }
    return "CoreNotRunning";
}

StageDecision classify_stage_attempt(const StageAttempt& attempt) {
    using K = StageAttempt::Kind;
    using D = StageDecision::Kind;
    switch (attempt.kind) {
        case K::Staged:
            return {D::Staged, attempt.text};
        case K::RestartRequired:
            TLOG_INFO(Core,
                      "Service declined to stage the runtime ({}); replacing the core instead",
                      attempt.rejection.debug_text());
            return {D::ReplaceCore, {}};
        case K::NotAttempted:
            return {D::ReplaceCore, {}};
        case K::RefusedKeepCore:
            return {D::KeepCore, attempt.text};
        case K::Refused:
            TLOG_WARN(Core, "Service refused to stage the runtime ({}); replacing the core instead",
                      attempt.text);
            return {D::ReplaceCore, {}};
        case K::NoAnswer:
            TLOG_WARN(Core, "Failed to stage the service runtime, replacing the core instead: {}",
                      attempt.text);
            return {D::ReplaceCore, {}};
    }
    return {D::ReplaceCore, {}};
}

asio::awaitable<StageAttempt> stage_with_confirmation(CoreManager& m,
                                                      std::chrono::milliseconds confirm_within,
                                                      std::string runtime_path) {
    auto first = co_await m.service_road().stage_runtime_by_service(runtime_path);
    if (first.kind != StageAttempt::Kind::NoAnswer) co_return first;
    TLOG_WARN(Core, "Staging did not answer ({}); asking once more before replacing the core",
              first.text);
    auto second_ask = m.service_road().stage_runtime_by_service(runtime_path);
    auto raced = co_await (std::move(second_ask) || base::sleep_for(confirm_within));
    if (raced.index() == 1) {
        co_return StageAttempt::no_answer(
            fmt::format("{}; the second ask did not answer either", first.text));
    }
    auto second = std::get<0>(std::move(raced));
    if (second.kind != StageAttempt::Kind::NoAnswer) co_return second;
    co_return StageAttempt::no_answer(fmt::format("{}; asked again: {}", first.text, second.text));
}

namespace {

// The service's core is stopped and started again on the staged runtime.
asio::awaitable<base::Status> replace_service_core(CoreManager& m,
                                                   const std::string& runtime_path) {
    if (auto c = co_await m.system_proxy().clear_system_proxy(); !c) co_return c;
    if (auto s = co_await lifecycle::stop_core_by_mode(m); !s) co_return s;
    if (auto s = co_await m.service_road().start_core_by_service_with_config(runtime_path); !s)
        co_return s;
    m.advance_start_generation();
    m.set_running_mode(RunningMode::Service);
    if (m.run_state().running_mode() != RunningMode::Service || (m.generation() & 1) == 0) {
        co_return base::fail("core did not become ready after start");
    }
    if (auto s = co_await lifecycle::apply_proxy_after_start(m); !s) co_return s;
    m.record_outcome("replaced");
    co_return base::Status{};
}

}  // namespace

asio::awaitable<base::Status> apply_config_by_service(CoreManager& m, std::string runtime_path) {
    const auto session = m.service_road().service_session();
    StageAttempt attempt = StageAttempt::not_attempted();
    if (session.first && session.second) {
        attempt = co_await stage_with_confirmation(m, kStageConfirmWithin, runtime_path);
    }
    auto decision = classify_stage_attempt(attempt);
    if (decision.kind == StageDecision::Kind::KeepCore) {
        TLOG_WARN(Core, "Service refused the runtime, leaving the core running: {}", decision.text);
        co_return base::fail(decision.text);
    }
    if (decision.kind == StageDecision::Kind::Staged) {
        auto reloaded = co_await reload_config_by_api(m, decision.text);
        if (reloaded) {
            m.record_outcome("staged");
            co_return base::Status{};
        }
        TLOG_WARN(Core,
                  "Failed to reload the staged service runtime, replacing the core instead: {:#}",
                  reloaded.error());
    }
    co_return co_await replace_service_core(m, runtime_path);
}

asio::awaitable<base::Status> save_runtime_config(cfg::Config& config, std::string_view status,
                                                  std::string message) {
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(std::move(home.error()));
    const auto path = *home / generate::kRuntimeFile;
    auto ruruv = co_await config.ruruv();
    auto templ = ruruv.latest();
    base::YamlValue value(static_cast<const base::YamlMapping&>(*templ));
    auto saved = co_await utils::help::save_yaml_value(path, std::move(value),
                                                       std::string("# Tarnwick Runtime"));
    if (!saved) co_return saved;
    ::config::runtime::IRuntime fallback;
    fallback.config = static_cast<const base::YamlMapping&>(*templ);
    commit_runtime(config, std::move(fallback));
    ::config::announce::notice_message(status, std::move(message));
    co_return base::Status{};
}

}  // namespace core::manager::config
