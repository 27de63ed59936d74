#include "feat/listener.hpp"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/ruruv.hpp"
#include "core/manager/config.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/port.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "core/validate.hpp"
#include "feat/effects.hpp"
#include "generate/runtime.hpp"
#include "logging/log.hpp"

namespace feat::listener {

namespace asio = boost::asio;
namespace cfg = ::config::config;
using core::listener::ListenerProbeOutcome;
using core::manager::RunningMode;
using OutcomeStatus = ListenerProbeOutcome::Status;

namespace {

bool mode_running() {
    return core::runstate::running_mode() != RunningMode::NotRunning;
}

SaveProxyPortsOutcome conflict(const ListenerProbeOutcome& o) {
    return {false, o.port, o.transport};
}

// Every way out after the override was taken: it goes back unless the change succeeded,
// and the core-running flag follows the running mode again.
struct OverrideRestore {
    bool armed = false;
    bool succeeded = false;
    std::uint16_t taken = 0;
    ~OverrideRestore() {
        if (!armed) return;
        if (!succeeded) core::port::service->set_mixed_port_override(taken);
        core::runstate::set_core_running(mode_running());
    }
};

}  // namespace

nlohmann::ordered_json SaveProxyPortsOutcome::to_json() const {
    if (saved) return {{"status", "saved"}};
    return {
        {"status", "conflict"}, {"port", port}, {"transport", core::listener::to_text(transport)}};
}

base::Error chain_rollback_error(base::Error first, base::Error rollback) {
    if (!core::proxy_control::classified(first) && core::proxy_control::classified(rollback)) {
        return base::Error(fmt::format("this rollback followed an earlier failure: {:#}", first),
                           std::move(rollback));
    }
    return base::Error(fmt::format("the rollback that followed also failed: {:#}", rollback),
                       std::move(first));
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

asio::awaitable<base::Status> restore_after_failed_change(
    const ::config::snapshot::ConfigSnapshot& snapshot, bool restore_core) {
    auto* g = co_await cfg::global();
    g->ruruv.discard();
    g->pelmar.discard();
    g->runtime.discard();
    auto restored = co_await ::config::snapshot::restore(snapshot);
    if (!restored) {
        if (auto text = co_await core::manager::config::record_text())
            (void)co_await core::manager::config::write_runtime_file(std::move(*text));
    }
    if (!restore_core) co_return restored;
    base::Status core_step;
    if (mode_running()) {
        core_step =
            co_await core::manager::lifecycle::restart_core_inner(core::manager::manager.get());
    } else {
        core_step = co_await core::manager::lifecycle::start_core(core::manager::manager.get());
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

asio::awaitable<base::Result<SaveProxyPortsOutcome>> save_proxy_ports(
    core::listener::ProxyPortSettings settings) {
    if (settings.mixed_port == 0)
        co_return base::fail("mixed proxy port must be between 1 and 65535");
    const std::pair<const char*, std::uint16_t> ports[] = {{"SOCKS", settings.socks.port},
                                                           {"HTTP", settings.http.port},
                                                           {"redir", settings.redir.port},
                                                           {"TProxy", settings.tproxy.port}};
    for (auto& [name, port] : ports) {
        if (port == 0) co_return base::failf("{} proxy port must be between 1 and 65535", name);
    }

    auto lock = co_await cfg::lock_update();
    // A save waits for a running update (a start, a reload) instead of being refused.
    auto flag = co_await core::manager::ConfigUpdateGuard::claim_within(
        core::manager::manager.get(), core::manager::lifecycle::kUpdateWaitLimit,
        core::manager::UpdateKind::Settings);
    if (!flag) co_return base::fail(std::string(core::manager::lifecycle::kUpdateRunning));
    auto* g = co_await cfg::global();
    auto committed = g->runtime.committed();
    if (!committed->config) co_return base::fail("current Runtime Configuration is unavailable");
    base::YamlMapping current = *committed->config;

    auto begun = draft::begin_all({g->ruruv.layer(), g->pelmar.layer(), g->runtime.layer()});
    if (!begun) co_return base::fail(begun.error().message());
    std::optional<draft::DraftEditSet> edits(std::move(*begun));
    OverrideRestore override_restore;

    ::config::ruruv::IRuruvTemp templ = *g->ruruv.latest();
    templ.insert(base::YamlValue("mixed-port"),
                 base::YamlValue(static_cast<unsigned>(settings.mixed_port)));
    templ.insert(base::YamlValue("socks-port"),
                 base::YamlValue(static_cast<unsigned>(settings.socks.port)));
    templ.insert(base::YamlValue("port"),
                 base::YamlValue(static_cast<unsigned>(settings.http.port)));
    ::config::pelmar::IPelmar chosen = *g->pelmar.latest();
    chosen.pelmar_mixed_port = settings.mixed_port;
    chosen.pelmar_socks_port = settings.socks.port;
    chosen.pelmar_socks_enabled = settings.socks.enabled;
    chosen.pelmar_port = settings.http.port;
    chosen.pelmar_http_enabled = settings.http.enabled;
    // Also in the drafts: the system proxy a restarted core gets reads its port there.
    g->ruruv.edit_draft([&](::config::ruruv::IRuruvTemp& r) { r = templ; });
    g->pelmar.edit_draft([&](::config::pelmar::IPelmar& p) { p = chosen; });

    core::runstate::set_core_running(false);
    override_restore.taken = core::port::service->take_mixed_port_override();
    override_restore.armed = true;

    // The chosen port stands: no fallback port goes in.
    core::manager::config::Candidate with_ports{
        .settings = chosen, .ruruv_template = base::YamlMapping(templ), .mixed_port_override = 0};
    auto next = co_await core::manager::config::generate_document(std::move(with_ports));
    if (!next) {
        co_return base::fail(std::move(next.error())
                                 .context("failed to generate candidate proxy port configuration"));
    }
    if (!next->record.config)
        co_return base::fail("candidate Runtime Configuration is unavailable");
    base::YamlMapping candidate = *next->record.config;
    const bool core_running = mode_running();

    auto check = co_await probe_proxy_ports(current, candidate, core_running);
    if (!check) co_return std::unexpected(std::move(check.error()));
    auto stop = feat::effects::listener_effect_result(std::move(*check));
    if (!stop) co_return std::unexpected(std::move(stop.error()));
    if (*stop) co_return std::move(**stop);

    auto verdict = co_await core::validate::validate_config_with_core(next->text, next->profile);
    if (!verdict)
        co_return base::fail(std::move(verdict.error())
                                 .context("failed to validate candidate proxy port configuration"));
    if (!verdict->is_valid())
        co_return base::failf("candidate proxy port configuration is invalid: {}", verdict->text());

    auto snapshot = co_await ::config::snapshot::capture();
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));

    if (auto written = co_await core::manager::config::write_runtime_file(next->text, next->file);
        !written) {
        edits.reset();
        auto restored = co_await ::config::snapshot::restore(*snapshot);
        if (!restored)
            co_return base::fail(
                chain_rollback_error(std::move(written.error()), std::move(restored.error())));
        co_return base::fail(std::move(written.error())
                                 .context("failed to persist candidate Runtime Configuration"));
    }

    if (core_running) {
        auto restarted = co_await core::manager::lifecycle::restart_core_inner(
            core::manager::manager.get(), std::move(next->text));
        if (!restarted) {
            edits.reset();
            core::port::service->set_mixed_port_override(override_restore.taken);
            auto rolled = co_await restore_after_failed_change(*snapshot, true);
            if (!rolled) {
                co_return base::fail(
                    chain_rollback_error(std::move(restarted.error()), std::move(rolled.error()))
                        .context("failed to activate the proxy port configuration"));
            }
            auto again = co_await probe_proxy_ports(current, candidate, core_running);
            if (!again) co_return std::unexpected(std::move(again.error()));
            switch (again->status) {
                case OutcomeStatus::Available:
                    co_return base::fail(
                        std::move(restarted.error())
                            .context("failed to activate the proxy port configuration"));
                case OutcomeStatus::Conflict:
                    TLOG_WARN(Config,
                              "Proxy port became unavailable while Mihomo was restarting: {:#}",
                              restarted.error());
                    co_return conflict(*again);
                default:
                    co_return base::fail(again->message);
            }
        }
    }

    std::optional<base::Error> save_error;
    if (auto s = co_await ::config::ruruv::save_config(templ); !s) {
        save_error =
            base::Error("failed to persist Application Merge Configuration", std::move(s.error()));
    } else if (auto p = co_await ::config::pelmar::save_file(chosen); !p) {
        save_error = base::Error("failed to persist selected proxy ports", std::move(p.error()));
    }
    if (save_error) {
        edits.reset();
        core::port::service->set_mixed_port_override(override_restore.taken);
        auto rolled = co_await restore_after_failed_change(*snapshot, core_running);
        if (!rolled)
            co_return base::fail(
                chain_rollback_error(std::move(*save_error), std::move(rolled.error())));
        co_return base::fail(std::move(*save_error));
    }

    core::manager::config::commit_runtime(std::move(next->record));
    draft::commit_all(std::move(*edits));
    edits.reset();
    override_restore.succeeded = true;
    ::config::announce::queue_refresh(::config::announce::RefreshKind::RuruvConfig);
    ::config::announce::queue_refresh(::config::announce::RefreshKind::PelmarConfig);
    TLOG_INFO(Config, "Proxy port configuration applied and persisted");
    co_return SaveProxyPortsOutcome{};
}

}  // namespace feat::listener
