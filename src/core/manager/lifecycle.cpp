#include "core/manager/lifecycle.hpp"
#include "core/manager/handoff.hpp"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "core/manager/config.hpp"
#include "core/manager/env.hpp"
#include "core/manager/record.hpp"
#include "core/manager/sidecar.hpp"
#include "core/notify/handle.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "core/service/actions.hpp"
#include "core/service/core_control.hpp"
#include "core/service/notices.hpp"
#include "logging/core_log.hpp"
#include "logging/log.hpp"

namespace core::manager {

base::Error not_ready_error() {
    return proxy_control::system_proxy_failure(proxy_control::FailureKind::CoreNotReady,
                                               "cannot apply system proxy before core readiness");
}

}  // namespace core::manager

namespace core::manager::lifecycle {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using runstate::ServiceHealthKind;
using runstate::ServiceReadinessKind;

namespace {

bool tun_wanted(CoreManager& m) {
    return m.settings().enable_tun_mode.value_or(false);
}

bool core_ready(CoreManager& m) {
    return m.run_state().running_mode() != RunningMode::NotRunning && (m.generation() & 1) != 0;
}

}  // namespace

std::string_view to_text(StartDecision d) {
    switch (d) {
        case StartDecision::Service:
            return "Service";
        case StartDecision::Sidecar:
            return "Sidecar";
        case StartDecision::Wait:
            return "Wait";
    }
    return "Wait";
}

asio::awaitable<base::Status> start_core(CoreManager& m) {
    auto lock = co_await m.lifecycle_lock().lock();
    if (auto s = co_await start_core_inner(m); !s) co_return s;
    if (!core_ready(m)) co_return base::Status{};
    co_return co_await apply_proxy_after_start(m);
}

asio::awaitable<base::Status> restart_core(CoreManager& m) {
    logging::Span span("restart_core");
    auto guard = ConfigUpdateGuard::claim(m, UpdateKind::Core);
    if (!guard) co_return base::fail(std::string(kUpdateRunning));
    co_return co_await restart_core_inner(m);
}

asio::awaitable<base::Status> restart_core_inner(CoreManager& m,
                                                 std::optional<std::string> runtime_text) {
    auto lock = co_await m.lifecycle_lock().lock();
    if (auto s = co_await stop_core_inner(m, false); !s) co_return s;
    if (auto s = co_await start_core_inner(m, std::move(runtime_text)); !s) co_return s;
    if (!core_ready(m)) co_return base::fail("core did not become ready after restart");
    co_return co_await apply_proxy_after_start(m);
}

asio::awaitable<base::Status> stop_core(CoreManager& m) {
    logging::Span span("stop_core");
    auto lock = co_await m.lifecycle_lock().lock();
    co_return co_await stop_core_inner(m, false);
}

asio::awaitable<base::Status> stop_core_inner(CoreManager& m, bool keep_system_proxy) {
    const auto mode = m.run_state().running_mode();
    if (mode != RunningMode::NotRunning) {
        if (mode == RunningMode::Sidecar && keep_system_proxy) {
            if (!co_await m.system_proxy().pause_system_proxy_guard()) {
                TLOG_WARN(Core,
                          "the system proxy guard did not stop in time; stopping the core anyway");
            }
        } else if (auto c = co_await m.system_proxy().clear_system_proxy(); !c) {
            co_return c;
        }
    }
    co_return co_await stop_core_by_mode(m);
}

asio::awaitable<base::Status> stop_core_by_mode(CoreManager& m) {
    logging::clear_core_logs();
    switch (m.run_state().running_mode()) {
        case RunningMode::NotRunning:
            co_return base::Status{};
        case RunningMode::Sidecar:
            co_return co_await state::terminate_sidecar(m);
        case RunningMode::Service: {
            logging::Span span("stop_core_by_service");
            auto s = co_await m.service_road().request_service_core_stop();
            if (!s) co_return s;
            m.set_not_running();
            co_return base::Status{};
        }
    }
    co_return base::Status{};
}

asio::awaitable<StartDecision> choose_start_mode(CoreManager& m) {
    const bool tun = tun_wanted(m);
    auto ev = m.run_state().read_service_state();
    // A core executable allowed to open the TUN device needs no elevation for it.
    const auto start_snap = m.run_state().snapshot();
    const bool admin = start_snap.is_admin || start_snap.core_net_admin;
    if (tun && ev.kind != ServiceReadinessKind::Ready) {
        if (!admin) {
            auto snap = m.run_state().snapshot();
            const bool ready = snap.service.kind == ServiceHealthKind::Ready && !snap.op_in_flight;
            const bool disabled =
                snap.service.kind == ServiceHealthKind::Unavailable &&
                snap.service.reason.find(
                    "the Windows service is stopped and no longer starts with Windows") !=
                    std::string::npos;
            if (!ready && !disabled) {
                auto wait = m.service_road().wait_service_ready();
                co_await (std::move(wait) || base::sleep_for(std::chrono::seconds(30)));
            }
        } else {
            TLOG_INFO(Core,
                      "service unavailable while app is elevated; starting sidecar immediately");
        }
    }
    // Root, or a core executable allowed to open the TUN device, runs TUN as a Sidecar: only
    // a process without either needs the service for it.
    const bool service_needed = tun_wanted(m) && !admin;
    if (service_needed &&
        m.run_state().read_service_state().kind == ServiceReadinessKind::NotInstalled) {
        if (!m.run_state().require_install_if_missing()) co_return StartDecision::Wait;
    }
    switch (m.run_state().read_service_state().kind) {
        case ServiceReadinessKind::Ready:
            co_return StartDecision::Service;
        case ServiceReadinessKind::SidecarAllowed:
            co_return StartDecision::Sidecar;
        case ServiceReadinessKind::NotInstalled:
            co_return service_needed ? StartDecision::Wait : StartDecision::Sidecar;
        default:
            co_return StartDecision::Wait;
    }
}

asio::awaitable<base::Status> start_core_inner(CoreManager& m,
                                               std::optional<std::string> runtime_text) {
    logging::Span span("start_core_inner");
    if (m.notice_handle().is_exiting()) co_return base::Status{};
    if (m.run_state().running_mode() != RunningMode::NotRunning) {
        TLOG_DEBUG(Core, "start_core called while a core is running; treated as no-op");
        co_return base::Status{};
    }
    const auto decision = co_await choose_start_mode(m);
    TLOG_DEBUG(Core, "start decision: {}", to_text(decision));
    auto handoff_check = [&m]() -> asio::awaitable<base::Status> {
        co_return co_await m.execution().check_sidecar_handoff();
    };

    if (decision == StartDecision::Wait) {
        co_await enter_wait_state(m);
        auto snap = m.run_state().snapshot();
        if (snap.pending_action || snap.op_in_flight || m.notice_handle().is_exiting())
            co_return base::Status{};
        std::string reason;
        if (snap.service.kind == ServiceHealthKind::VersionMismatch) {
            reason = "registered service is unavailable or incompatible";
        } else if (snap.service.kind == ServiceHealthKind::Unavailable) {
            reason = snap.service.reason.empty()
                         ? "registered service is unavailable or incompatible"
                         : snap.service.reason;
        } else {
            co_return base::Status{};
        }
        if (auto h = co_await handoff_check(); !h) {
            auto mapped = explain_second_core_refusal(std::move(h).error());
            TLOG_WARN(Core, "Service unavailable ({}); Sidecar fallback withheld: {:#}", reason,
                      mapped);
            co_return base::Status{};
        }
        co_return co_await fall_back_to_sidecar(m, base::Error(reason), std::move(runtime_text));
    }

    if (m.notice_handle().is_exiting()) {
        m.set_not_running();
        co_return base::Status{};
    }
    base::Status result;
    if (decision == StartDecision::Sidecar) {
        result = co_await state::start_core_by_sidecar(m, std::move(runtime_text));
    } else {
        auto started = co_await state::start_core_by_service(m, runtime_text);
        const service::ServiceStartRefusal* refusal =
            started ? nullptr : started.error().find_tag<service::ServiceStartRefusal>();
        if (refusal != nullptr && refusal->code != 1003) {
            result = started;
        } else if (!started) {
            base::Error e = started.error();
            if (auto h = co_await handoff_check(); !h) {
                auto mapped = explain_second_core_refusal(std::move(h).error());
                base::Error combined(fmt::format("Sidecar fallback was not safe: {:#}", mapped), e);
                m.run_state().update_service_state(
                    {ServiceHealthKind::Unavailable, combined.chained()});
                result = base::fail(std::move(combined));
            } else {
                const std::string kept = e.chained();
                TLOG_WARN(Core, "Service could not start the core; falling back to Sidecar: {}",
                          kept);
                auto f = co_await fall_back_to_sidecar(m, e, std::move(runtime_text));
                if (!f) {
                    result = base::fail(std::move(f).error().context(
                        fmt::format("Sidecar fallback failed after Service failure: {}", kept)));
                }
            }
        }
    }
    if (!result) {
        co_await enter_wait_state(m);
        co_return result;
    }
    if (m.run_state().running_mode() == RunningMode::Sidecar && tun_wanted(m) &&
        !m.run_state().snapshot().sidecar_allowed && !m.handoff_watch().exchange(true)) {
        TLOG_INFO(Core, "service not ready at startup; sidecar active, watching for handoff");
        m.runtime().spawn(handoff_watcher(m));
    }
    co_return base::Status{};
}

asio::awaitable<HandoffOutcome> try_handoff_sidecar_to_service(
    CoreManager& m, std::chrono::steady_clock::time_point watch_start) {
    const auto alive = m.alive();
    if (base::steady_now() - watch_start >= kHandoffWindow) {
        TLOG_INFO(Core, "service handoff window elapsed; staying in sidecar mode");
        co_return HandoffOutcome::Finished;
    }
    co_await base::sleep_for(kHandoffPause);
    if (!*alive || m.run_state().running_mode() != RunningMode::Sidecar)
        co_return HandoffOutcome::Finished;
    logging::Span span("try_handoff_sidecar_to_service");
    auto outcome = co_await handoff_body(m);
    if (outcome == HandoffOutcome::Failed)
        TLOG_WARN(Core, "handoff attempt failed; staying in sidecar mode");
    co_return outcome;
}

asio::awaitable<HandoffOutcome> handoff_body(CoreManager& m) {
    if (m.run_state().snapshot().sidecar_allowed) co_return HandoffOutcome::Finished;
    if (!co_await service::service_ready_after_refresh(m.run_state()))
        co_return HandoffOutcome::NotYet;
    if (auto snap = m.run_state().snapshot();
        snap.service.kind != ServiceHealthKind::Ready || snap.op_in_flight)
        co_return HandoffOutcome::NotYet;
    auto guard = ConfigUpdateGuard::claim(m, UpdateKind::Core);
    if (!guard) co_return HandoffOutcome::NotYet;
    auto lock = co_await m.lifecycle_lock().lock();
    if (m.run_state().running_mode() != RunningMode::Sidecar || !tun_wanted(m) ||
        m.run_state().snapshot().sidecar_allowed)
        co_return HandoffOutcome::Finished;
    TLOG_INFO(Core, "service became ready; handing off from sidecar to service");
    if (auto c = co_await stop_sidecar_clearing_proxy(m); !c) {
        TLOG_ERROR(Core, "failed to clear proxy before sidecar handoff: {:#}", c.error());
        co_return HandoffOutcome::Failed;
    }
    auto start_and_apply = [&m](bool service) -> asio::awaitable<base::Status> {
        // Not a conditional expression: g++ 12 destroys the result of a co_await inside one
        // twice.
        base::Status s;
        if (service) {
            s = co_await state::start_core_by_service(m);
        } else {
            s = co_await state::start_core_by_sidecar(m);
        }
        if (!s) co_return s;
        const auto want = service ? RunningMode::Service : RunningMode::Sidecar;
        if (m.run_state().running_mode() != want || (m.generation() & 1) == 0)
            co_return base::fail("core did not become ready after start");
        co_return co_await apply_proxy_after_start(m);
    };
    auto handed = co_await start_and_apply(true);
    if (handed) {
        TLOG_INFO(Core, "handoff to service mode succeeded");
        co_return HandoffOutcome::Finished;
    }
    TLOG_ERROR(Core, "handoff to service failed: {:#}", handed.error());
    if (auto s = co_await stop_core_inner(m, false); !s) {
        TLOG_ERROR(Core, "failed to stop service before sidecar fallback: {:#}", s.error());
        co_return HandoffOutcome::Failed;
    }
    auto back = co_await start_and_apply(false);
    if (back) {
        TLOG_INFO(Core, "sidecar fallback became ready and restored proxy state");
        co_return HandoffOutcome::Failed;
    }
    TLOG_ERROR(Core, "sidecar fallback failed: {:#}", back.error());
    if (auto r = co_await stop_sidecar_and_wait(m); !r)
        TLOG_ERROR(Core, "failed to clear proxy before sidecar rollback: {:#}", r.error());
    co_return HandoffOutcome::Failed;
}

asio::awaitable<void> handoff_watcher(CoreManager& m) {
    const auto alive = m.alive();
    const auto watch_start = base::steady_now();
    for (unsigned i = 0; i < kHandoffAttempts; ++i) {
        if (co_await try_handoff_sidecar_to_service(m, watch_start) != HandoffOutcome::NotYet)
            break;
        if (!*alive) co_return;
    }
    // An attempt can end because the manager went while it waited.
    if (*alive) m.handoff_watch().store(false);
}

asio::awaitable<base::Status> apply_proxy_after_start(CoreManager& m) {
    logging::Span span("apply_proxy_after_start");
    const auto mode = m.run_state().running_mode();
    const auto generation = m.generation();
    const auto owner = m.owner_generation().load();
    if (mode == RunningMode::NotRunning || (generation & 1) == 0)
        co_return base::fail(not_ready_error());
    // A service core can change hands without a new start here (the owner-loss recovery).
    auto changed = [&] {
        auto g = m.generation();
        return m.run_state().running_mode() != mode || (g & 1) == 0 || g != generation ||
               (mode == RunningMode::Service && m.owner_generation().load() != owner);
    };
    auto take_down =
        [proxy = &m.system_proxy()](std::string_view message) -> asio::awaitable<base::Status> {
        auto cleared = co_await proxy->clear_system_proxy();
        co_await proxy->pause_system_proxy_guard();
        if (!cleared) co_return cleared;
        co_return base::fail(std::string(message));
    };
    if (auto s = co_await m.system_proxy().update_system_proxy(); !s) co_return s;
    if (changed())
        co_return co_await take_down("core readiness changed while applying system proxy");
    if (auto s = co_await m.system_proxy().refresh_guard(); !s) co_return s;
    if (changed())
        co_return co_await take_down(
            "core readiness changed while refreshing the system proxy guard");
    ::config::announce::queue_refresh(::config::announce::RefreshKind::PelmarConfig);
    m.clear_sidecar_failure();
    co_return base::Status{};
}

asio::awaitable<base::Status> fall_back_to_sidecar(CoreManager& m, base::Error service_error,
                                                   std::optional<std::string> runtime_text) {
    if (m.notice_handle().is_exiting())
        co_return base::fail(
            base::Error("application exited before Sidecar fallback", service_error));
    const std::string reason = service_error.chained();
    if (auto r = m.run_state().record_fallback(reason); !r) co_return r;
    TLOG_WARN(Core, "Starting Sidecar with Service unavailable: {}", reason);
    auto started = co_await state::start_core_by_sidecar(m, std::move(runtime_text));
    if (started) {
        m.notices().record_service_failure(reason);
        co_return base::Status{};
    }
    m.run_state().clear_sidecar_allowed();
    co_await enter_wait_state(m);
    co_return base::fail(std::move(started).error().context(
        fmt::format("Service failure before Sidecar startup: {}", reason)));
}

asio::awaitable<void> enter_wait_state(CoreManager& m) {
    co_await m.system_proxy().pause_system_proxy_guard();
    m.set_not_running();
}

asio::awaitable<base::Status> stop_sidecar_clearing_proxy(CoreManager& m) {
    if (auto c = co_await m.system_proxy().clear_system_proxy(); !c) co_return c;
    co_return co_await state::terminate_sidecar(m);
}

asio::awaitable<base::Status> stop_sidecar_and_wait(CoreManager& m) {
    if (m.run_state().running_mode() == RunningMode::Sidecar) {
        if (auto s = co_await stop_sidecar_clearing_proxy(m); !s) co_return s;
    }
    co_await enter_wait_state(m);
    co_return base::Status{};
}

base::Error record_sidecar_failure(CoreManager& m, base::Error error,
                                   std::optional<std::string> service_reason) {
    if (service_reason) {
        error = std::move(error).context(
            fmt::format("Service core rejected: {}; Sidecar fallback failed", *service_reason));
    }
    if (proxy_control::classified(error)) return error;
    m.set_sidecar_failure(error.chained());
    return error;
}

namespace {

asio::awaitable<std::shared_ptr<void>> lock_config_change(CoreManager& m) {
    co_return co_await m.configuration().lock_config_change();
}

bool continuation_allowed(RunningMode mode, ServiceReadinessKind s) {
    using E = ServiceReadinessKind;
    switch (mode) {
        case RunningMode::Service:
            return false;
        case RunningMode::NotRunning:
            return s == E::NotInstalled || s == E::NeedsReinstall || s == E::InstallRequired ||
                   s == E::SidecarAllowed || s == E::Unavailable;
        case RunningMode::Sidecar:
            return s == E::InstallRequired || s == E::SidecarAllowed || s == E::Unavailable;
    }
    return false;
}

asio::awaitable<base::Status> continue_steps(CoreManager& m, std::shared_ptr<void>& config_lock,
                                             logging::Span& span) {
    const auto state = m.run_state().read_service_state();
    const auto mode = m.run_state().running_mode();
    span.record("status", runstate::debug_text(state));
    TLOG_DEBUG(Core, "continue_with_sidecar status {}", runstate::debug_text(state));
    if (!continuation_allowed(mode, state.kind)) {
        co_return base::failf("Sidecar continuation is not allowed from {} / {}", to_text(mode),
                              runstate::debug_text(state));
    }
    if (mode == RunningMode::NotRunning) {
        if (auto h = co_await m.execution().check_sidecar_handoff(); !h) {
            co_return base::fail(explain_second_core_refusal(std::move(h).error()));
        }
    }
    if (state.kind != ServiceReadinessKind::SidecarAllowed) {
        if (auto a = m.run_state().allow_sidecar(); !a) co_return a;
    }
    auto snap = m.run_state().snapshot();
    using K = ServiceHealthKind;
    const bool tun_unhostable =
        tun_wanted(m) && !snap.is_admin && !snap.core_net_admin && !snap.op_in_flight &&
        !snap.pending_action &&
        (snap.service.kind == K::NotInstalled ||
         ((snap.service.kind == K::VersionMismatch || snap.service.kind == K::Unavailable) &&
          snap.sidecar_allowed));
    if (tun_unhostable) {
        TLOG_DEBUG(Core, "continue_with_sidecar turns TUN off");
        span.record("tun_disabled", "true");
        if (auto d = co_await m.configuration().disable_tun_and_save(); !d) {
            config_lock.reset();
            m.run_state().clear_sidecar_allowed();
            co_return d;
        }
    }
    config::Candidate latest;
    auto next = co_await config::generate_document(m.chain(), m.port(), std::move(latest));
    base::Status generated;
    std::string text;
    if (!next) {
        generated = base::fail(std::move(next.error()));
    } else {
        text = std::move(next->text);
    }
    config_lock.reset();
    if (!generated) {
        m.run_state().clear_sidecar_allowed();
        co_return generated;
    }

    base::Status result;
    co_await m.system_proxy().pause_system_proxy_guard();
    auto started = co_await start_core_inner(m, std::move(text));
    if (!started) {
        result = started;
    } else if (m.run_state().running_mode() != RunningMode::Sidecar || (m.generation() & 1) == 0) {
        result = base::fail("Sidecar did not become ready");
    } else {
        if (mode == RunningMode::NotRunning)
            m.configuration().commit_runtime(std::move(next->record));
        span.record("readiness_generation", std::to_string(m.generation()));
        result = co_await apply_proxy_after_start(m);
    }
    if (result) co_return result;

    m.run_state().clear_sidecar_allowed();
    base::Error err = std::move(result).error();
    auto rolled = co_await stop_sidecar_and_wait(m);
    if (!rolled) {
        // Keep both texts; the one that carries a proxy failure code stays in front.
        if (!proxy_control::classified(err) && proxy_control::classified(rolled.error())) {
            err = base::Error(fmt::format("this rollback followed an earlier failure: {:#}", err),
                              rolled.error());
        } else {
            err = base::Error(
                fmt::format("the rollback that followed also failed: {:#}", rolled.error()), err);
        }
        err = std::move(err).context("failed to clear the proxy before rolling back");
    }
    co_return base::fail(std::move(err));
}

// The failure is reported while both locks are still held.
asio::awaitable<base::Status> continue_body(CoreManager& m, std::shared_ptr<void> config_lock,
                                            std::optional<std::string> rejection,
                                            logging::Span& span) {
    auto life = co_await m.lifecycle_lock().lock();
    auto result = co_await continue_steps(m, config_lock, span);
    config_lock.reset();
    if (result) co_return result;
    co_return base::fail(
        record_sidecar_failure(m, std::move(result).error(), std::move(rejection)));
}

}  // namespace

asio::awaitable<base::Status> change_core(CoreManager& m, std::string name) {
    logging::Span span("change_core");
    if (name != kDefaultCore && name != kAlphaCore)
        co_return base::failf("invalid ruruv core: {}", name);
    if (auto s = co_await m.configuration().store_core_name(name); !s) co_return s;
    co_return co_await m.configuration().update_config();
}

namespace {

asio::awaitable<base::Status> remove_and_restart(CoreManager& m) {
    const service::ServiceHealth uninstall{ServiceReadinessKind::UninstallRequired, {}};
    if (auto u = co_await service::run_privileged_service_action(m.run_state(), uninstall,
                                                                 m.configuration().core_dir());
        !u)
        co_return u;
    auto snap = m.run_state().snapshot();
    using K = ServiceHealthKind;
    const bool tun_off =
        tun_wanted(m) && !snap.is_admin && !snap.op_in_flight && !snap.pending_action &&
        snap.service.kind != K::Unknown && snap.service.kind != K::Ready &&
        (snap.service.kind == K::NotInstalled ||
         ((snap.service.kind == K::VersionMismatch || snap.service.kind == K::Unavailable) &&
          snap.sidecar_allowed));
    if (tun_off) {
        if (auto d = co_await m.configuration().disable_tun_and_save(); !d) co_return d;
    }
    config::Candidate latest;
    auto next = co_await config::generate_document(m.chain(), m.port(), std::move(latest));
    if (!next) co_return base::fail(std::move(next.error()));
    if (auto s = co_await start_core_inner(m, std::move(next->text)); !s) co_return s;
    if (m.run_state().running_mode() != RunningMode::Sidecar || (m.generation() & 1) == 0)
        co_return base::fail("Sidecar did not become ready after service uninstall");
    m.configuration().commit_runtime(std::move(next->record));
    TLOG_DEBUG(Core, "uninstall_service_and_start_sidecar readiness_generation={}", m.generation());
    co_return co_await apply_proxy_after_start(m);
}

}  // namespace

asio::awaitable<base::Status> uninstall_service_and_start_sidecar(CoreManager& m) {
    // The configuration lock before the flag, as a save takes them: a save that holds the
    // lock and waits for the flag is never waited for in turn.
    auto config_lock = co_await lock_config_change(m);
    auto guard = ConfigUpdateGuard::claim(m, UpdateKind::Core);
    if (!guard) co_return base::fail(std::string(kUpdateRunning));
    auto life = co_await m.lifecycle_lock().lock();
    if (auto s = co_await stop_core_inner(m, false); !s) co_return s;
    auto done = co_await remove_and_restart(m);
    if (done) co_return done;
    base::Error err = std::move(done).error();
    auto rolled = co_await stop_sidecar_and_wait(m);
    if (!rolled)
        co_return base::fail(
            proxy_control::chain_rollback_error(std::move(err), std::move(rolled).error())
                .context("failed to clear the proxy before rolling back"));
    co_return base::fail(std::move(err));
}

asio::awaitable<base::Status> continue_with_sidecar(CoreManager& m,
                                                    std::optional<std::string> rejection) {
    logging::Span span("continue_with_sidecar", {"status", "tun_disabled", "readiness_generation"});
    auto config_lock = co_await lock_config_change(m);
    auto guard = ConfigUpdateGuard::claim(m, UpdateKind::Core);
    if (!guard)
        co_return base::fail(record_sidecar_failure(m, base::Error(std::string(kUpdateRunning)),
                                                    std::move(rejection)));
    co_return co_await continue_body(m, std::move(config_lock), std::move(rejection), span);
}

}  // namespace core::manager::lifecycle
