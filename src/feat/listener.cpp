#include "feat/listener.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/ruruv.hpp"
#include "config/snapshot.hpp"
#include "core/manager/config.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/port.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "feat/effects.hpp"
#include "generate/runtime.hpp"
#include "logging/log.hpp"

namespace feat::listener {

namespace asio = boost::asio;
namespace cfg = ::config::config;
namespace mc = core::manager::config;
using core::listener::ListenerProbeOutcome;
using core::manager::RunningMode;
using core::proxy_control::chain_rollback_error;
using OutcomeStatus = ListenerProbeOutcome::Status;

namespace {

bool mode_running(const core::manager::CoreManager& manager) {
    return manager.run_state().running_mode() != RunningMode::NotRunning;
}

SaveProxyPortsOutcome conflict(const ListenerProbeOutcome& o) {
    return {false, o.port, o.transport};
}

base::Status check_port_ranges(const core::listener::ProxyPortSettings& settings) {
    if (settings.mixed_port == 0) return base::fail("mixed proxy port must be between 1 and 65535");
    const std::pair<const char*, std::uint16_t> ports[] = {{"SOCKS", settings.socks.port},
                                                           {"HTTP", settings.http.port},
                                                           {"redir", settings.redir.port},
                                                           {"TProxy", settings.tproxy.port}};
    for (auto& [name, port] : ports) {
        if (port == 0) return base::failf("{} proxy port must be between 1 and 65535", name);
    }
    return base::Status{};
}

// The template and the settings with the new ports: the candidate's, then the stored ones.
struct PortEdit {
    ::config::ruruv::IRuruvTemp templ;
    ::config::pelmar::IPelmar chosen;
};

PortEdit with_ports(const cfg::GlobalConfig& g, const core::listener::ProxyPortSettings& settings) {
    PortEdit out{*g.ruruv.latest(), *g.pelmar.latest()};
    auto port = [](std::uint16_t p) { return base::YamlValue(static_cast<unsigned>(p)); };
    out.templ.insert(base::YamlValue("mixed-port"), port(settings.mixed_port));
    out.templ.insert(base::YamlValue("socks-port"), port(settings.socks.port));
    out.templ.insert(base::YamlValue("port"), port(settings.http.port));
    out.chosen.pelmar_mixed_port = settings.mixed_port;
    out.chosen.pelmar_socks_port = settings.socks.port;
    out.chosen.pelmar_socks_enabled = settings.socks.enabled;
    out.chosen.pelmar_port = settings.http.port;
    out.chosen.pelmar_http_enabled = settings.http.enabled;
    return out;
}

asio::awaitable<base::Status> persist_ports(const cfg::Config& config, const PortEdit& edit) {
    if (auto s = co_await ::config::ruruv::save_config(edit.templ); !s)
        co_return base::fail(
            base::Error("failed to persist Application Merge Configuration", std::move(s.error())));
    if (auto p = co_await ::config::pelmar::save_file(config, edit.chosen); !p)
        co_return base::fail(
            base::Error("failed to persist selected proxy ports", std::move(p.error())));
    co_return base::Status{};
}

asio::awaitable<base::Status> restore_with(core::manager::CoreManager& manager,
                                           cfg::GlobalConfig* g,
                                           const ::config::snapshot::ConfigSnapshot& snapshot,
                                           bool restore_core) {
    g->ruruv.discard();
    g->pelmar.discard();
    g->runtime.discard();
    auto restored = co_await ::config::snapshot::restore(snapshot);
    if (!restored) {
        if (auto text = co_await core::manager::config::record_text(manager.config()))
            (void)co_await core::manager::config::write_runtime_file(std::move(*text));
    }
    if (!restore_core) co_return restored;
    base::Status core_step;
    if (mode_running(manager)) {
        core_step = co_await core::manager::lifecycle::restart_core_inner(manager);
    } else {
        core_step = co_await core::manager::lifecycle::start_core(manager);
    }
    if (core_step && restored) co_return base::Status{};
    if (core_step) co_return restored;
    if (restored)
        co_return base::fail(
            std::move(core_step.error()).context("failed to restore the previous core"));
    co_return base::fail(
        std::move(core_step.error())
            .context(fmt::format("failed to restore configuration files: {:#}", restored.error()))
            .context("failed to restore the previous core"));
}

// What one change holds from its drafts on. Every way out puts the override back unless
// the change succeeded, makes the core-running flag follow the running mode again, and
// then drops the edit set still held (members go in reverse order).
struct PortChange {
    explicit PortChange(core::manager::CoreManager& m) : manager(m) {}
    core::manager::CoreManager& manager;
    cfg::GlobalConfig* g = nullptr;
    std::optional<draft::DraftEditSet> edits;
    bool armed = false;
    bool succeeded = false;
    std::uint16_t taken = 0;
    std::optional<::config::snapshot::ConfigSnapshot> snapshot;
    base::YamlMapping current;
    base::YamlMapping candidate;
    bool core_running = false;

    PortChange(const PortChange&) = delete;
    PortChange& operator=(const PortChange&) = delete;
    ~PortChange() {
        if (!armed) return;
        if (!succeeded) manager.port().set_mixed_port_override(taken);
        manager.run_state().set_core_running(mode_running(manager));
    }

    asio::awaitable<base::Result<SaveProxyPortsOutcome>> undo(mc::ApplyFailure failure);
    asio::awaitable<base::Result<SaveProxyPortsOutcome>> after_failed_restart(base::Error restart);
};

asio::awaitable<base::Result<SaveProxyPortsOutcome>> PortChange::undo(mc::ApplyFailure failure) {
    using Step = mc::ApplyStep;
    base::Error error = std::move(failure.error);
    switch (failure.step) {
        case Step::Validate:
            co_return base::fail(
                std::move(error).context("failed to validate candidate proxy port configuration"));
        case Step::Write: {
            edits.reset();
            auto restored = co_await ::config::snapshot::restore(*snapshot);
            if (!restored)
                co_return base::fail(
                    chain_rollback_error(std::move(error), std::move(restored.error())));
            co_return base::fail(
                std::move(error).context("failed to persist candidate Runtime Configuration"));
        }
        case Step::Core:
            co_return co_await after_failed_restart(std::move(error));
        case Step::BeforeCommit: {
            edits.reset();
            manager.port().set_mixed_port_override(taken);
            auto rolled = co_await restore_with(manager, g, *snapshot, core_running);
            if (!rolled)
                co_return base::fail(
                    chain_rollback_error(std::move(error), std::move(rolled.error())));
            co_return base::fail(std::move(error));
        }
        case Step::BeforeWrite:
        case Step::Commit:
            break;
    }
    co_return base::fail(std::move(error));
}

// The previous core is brought back; a port another program took meanwhile is a conflict.
asio::awaitable<base::Result<SaveProxyPortsOutcome>> PortChange::after_failed_restart(
    base::Error restart) {
    edits.reset();
    manager.port().set_mixed_port_override(taken);
    auto rolled = co_await restore_with(manager, g, *snapshot, true);
    if (!rolled) {
        co_return base::fail(chain_rollback_error(std::move(restart), std::move(rolled.error()))
                                 .context("failed to activate the proxy port configuration"));
    }
    auto again = co_await probe_proxy_ports(current, candidate, core_running);
    if (!again) co_return std::unexpected(std::move(again.error()));
    switch (again->status) {
        case OutcomeStatus::Available:
            co_return base::fail(
                std::move(restart).context("failed to activate the proxy port configuration"));
        case OutcomeStatus::Conflict:
            TLOG_WARN(Config, "Proxy port became unavailable while Mihomo was restarting: {:#}",
                      restart);
            co_return conflict(*again);
        default:
            co_return base::fail(again->message);
    }
}

}  // namespace

nlohmann::ordered_json SaveProxyPortsOutcome::to_json() const {
    if (saved) return {{"status", "saved"}};
    return {
        {"status", "conflict"}, {"port", port}, {"transport", core::listener::to_text(transport)}};
}

asio::awaitable<base::Result<ListenerProbeOutcome>> probe_proxy_ports(base::YamlMapping current,
                                                                      base::YamlMapping candidate,
                                                                      bool core_running) {
    auto job = [current = std::move(current), candidate = std::move(candidate), core_running] {
        return core::listener::check_proxy_listener_change(current, candidate, core_running);
    };
    auto probed = co_await base::spawn_blocking_caught(std::move(job));
    if (!probed)
        co_return base::fail(
            base::Error("proxy port probe task failed", base::Error(std::move(probed.error()))));
    co_return std::move(*probed);
}

asio::awaitable<base::Result<SaveProxyPortsOutcome>> save_proxy_ports(
    core::manager::CoreManager& manager, cfg::Config& config,
    core::listener::ProxyPortSettings settings) {
    if (auto ranges = check_port_ranges(settings); !ranges)
        co_return std::unexpected(std::move(ranges.error()));
    auto lock = co_await config.lock_update();
    // A save waits for a running update (a start, a reload) instead of being refused.
    auto flag = co_await core::manager::ConfigUpdateGuard::claim_within(
        manager, core::manager::lifecycle::kUpdateWaitLimit, core::manager::UpdateKind::Settings);
    if (!flag) co_return base::fail(std::string(core::manager::lifecycle::kUpdateRunning));
    // The configuration is read here, once: the candidate and the drafts come from it.
    auto* g = co_await config.records();
    auto committed = g->runtime.committed();
    if (!committed->config) co_return base::fail("current Runtime Configuration is unavailable");
    PortChange change(manager);
    change.g = g;
    change.current = *committed->config;

    auto begun = draft::begin_all({g->ruruv.layer(), g->pelmar.layer(), g->runtime.layer()});
    if (!begun) co_return base::fail(begun.error().message());
    change.edits.emplace(std::move(*begun));
    const PortEdit edit = with_ports(*g, settings);
    // Also in the drafts: the system proxy a restarted core gets reads its port there.
    g->ruruv.edit_draft([&](::config::ruruv::IRuruvTemp& r) { r = edit.templ; });
    g->pelmar.edit_draft([&](::config::pelmar::IPelmar& p) { p = edit.chosen; });
    manager.run_state().set_core_running(false);
    change.taken = manager.port().take_mixed_port_override();
    change.armed = true;

    // The chosen port stands: no fallback port goes in.
    mc::Candidate with_new_ports{.profiles = *g->profiles.latest(),
                                 .settings = edit.chosen,
                                 .ruruv_template = base::YamlMapping(edit.templ),
                                 .mixed_port_override = 0};
    auto next =
        co_await mc::generate_document(manager.chain(), manager.port(), std::move(with_new_ports));
    if (!next) {
        co_return base::fail(std::move(next.error())
                                 .context("failed to generate candidate proxy port configuration"));
    }
    if (!next->record.config)
        co_return base::fail("candidate Runtime Configuration is unavailable");
    change.candidate = *next->record.config;
    change.core_running = mode_running(manager);

    auto check = co_await probe_proxy_ports(change.current, change.candidate, change.core_running);
    if (!check) co_return std::unexpected(std::move(check.error()));
    auto stop = feat::effects::listener_effect_result(std::move(*check));
    if (!stop) co_return std::unexpected(std::move(stop.error()));
    if (*stop) co_return std::move(**stop);

    // A stopped core takes the new ports at its next start.
    mc::ApplySteps steps{.take = change.core_running ? mc::Take::Restart : mc::Take::None,
                         .before_write = [&change]() -> asio::awaitable<base::Status> {
                             auto taken = co_await ::config::snapshot::capture();
                             if (!taken) co_return std::unexpected(std::move(taken.error()));
                             change.snapshot = std::move(*taken);
                             co_return base::Status{};
                         },
                         .before_commit = [&config, &edit] { return persist_ports(config, edit); },
                         .rolls_back = true};
    auto applied = co_await mc::apply_checked(manager, std::move(*next), std::move(steps));
    if (!applied) co_return co_await change.undo(std::move(applied.error()));
    if (!applied->is_valid())
        co_return base::failf("candidate proxy port configuration is invalid: {}", applied->text());

    draft::commit_all(std::move(*change.edits));
    change.edits.reset();
    change.succeeded = true;
    ::config::announce::queue_refresh(::config::announce::RefreshKind::RuruvConfig);
    ::config::announce::queue_refresh(::config::announce::RefreshKind::PelmarConfig);
    TLOG_INFO(Config, "Proxy port configuration applied and persisted");
    co_return SaveProxyPortsOutcome{};
}

}  // namespace feat::listener
