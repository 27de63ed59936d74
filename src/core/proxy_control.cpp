#include "core/proxy_control.hpp"

#include <mutex>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/config.hpp"
#include "core/local_proxy.hpp"
#include "core/port.hpp"
#include "core/runstate/state.hpp"
#include "core/service/core_control.hpp"
#include "core/service/session.hpp"
#include "core/sysopt/state.hpp"
#include "logging/log.hpp"
#include "netveil/types.hpp"
#include "netveil/windows.hpp"

namespace core::proxy_control {

namespace asio = boost::asio;
using netveil::Autoproxy;
using netveil::Zuzudodu;
using netveil::guard::GuardType;
using notify::notification::FailedOperation;
using sysopt::SystemProxyFailure;

asio::awaitable<base::Status> send_through_service(
    const tarnwick_service_ipc::SystemProxyMode& request);

std::string_view stable_code(FailureKind kind) {
    return SystemProxyFailure{kind, {}}.code();
}

base::Error system_proxy_failure(FailureKind kind, std::string message) {
    return SystemProxyFailure{kind, {}}.wrap(base::Error(std::move(message)));
}

std::optional<FailureKind> classified(const base::Error& e) {
    if (const auto* f = e.find_tag<SystemProxyFailure>()) return f->kind;
    return std::nullopt;
}

std::string_view debug_text(ProxyWriteRoute route) {
    return route == ProxyWriteRoute::Service ? "Service" : "Local";
}

// While the service runs the core for us, the service writes the setting.
ProxyWriteRoute write_route(runstate::RunState& run_state) {
    const bool service = run_state.running_mode() == runstate::RunningMode::Service &&
                         service::owner_session_record().has_value();
    return service ? ProxyWriteRoute::Service : ProxyWriteRoute::Local;
}

std::string effective_bypass(bool use_default_bypass, std::string_view user_bypass) {
    if (user_bypass.empty()) return std::string(kDefaultBypass);
    if (use_default_bypass) return netveil::merge_bypass(kDefaultBypass, user_bypass);
    return std::string(user_bypass);
}

namespace {

enum class Step { Global, Pac };

struct StepsResult {
    int failed_step = 0;  // 0 none, 1 the first, 2 the second
    std::optional<base::Error> error;
};

// The mode being turned on is written last.
StepsResult write_steps(netveil::windows::ProxySettings& desktop, const Zuzudodu& z,
                        const Autoproxy& a, Step first, Step second) {
    const auto run = [&](Step s) {
        if (s == Step::Global) return desktop.set_system_proxy(z);
        return a.enable ? desktop.set_auto_proxy(a.url) : desktop.reset_proxy();
    };
    if (auto st = run(first); !st) return {1, std::move(st).error()};
    if (auto st = run(second); !st) return {2, std::move(st).error()};
    return {};
}

// Only a write refused for lack of privilege is one the service could make instead. The
// desktop's settings are the user's own: any other local failure (no session bus, a locked
// key, a file that cannot be replaced) would meet the service too, and is told by its cause.
base::Error classify_unclassified(runstate::RunState& run_state, ProxyWriteRoute route,
                                  base::Error error) {
    if (classified(error)) return error;
    if (route == ProxyWriteRoute::Local &&
        !netveil::has_error_kind(error, netveil::ErrorKind::RequiresAdminPrivileges))
        return SystemProxyFailure{FailureKind::SystemCallFailed, {}}.wrap(std::move(error));
    const bool service_ready =
        run_state.snapshot().service.kind == runstate::ServiceHealthKind::Ready;
    const auto kind =
        service_ready ? FailureKind::SidecarWhileServiceReady : FailureKind::PrivilegeRequired;
    return SystemProxyFailure{kind, {}}.wrap(std::move(error));
}

asio::awaitable<base::Status> write_locally(sysopt::Sysopt& sysopt,
                                            const port::PortFallback& port) {
    auto& st = sysopt.state();
    auto write_lock = co_await st.os_write_lock.lock();
    auto settings = (co_await port.config().pelmar()).latest();
    const auto mixed_port = co_await port.listen_port();
    const auto server_port = sysopt.surroundings().embedded_server_port();
    if (!server_port) co_return base::fail("embedded server port is not initialized");
    const std::string host = settings->proxy_host.value_or("127.0.0.1");
    const auto bypass = effective_bypass(settings->use_default_bypass.value_or(true),
                                         settings->system_proxy_bypass.value_or(""));
    st.zuzudodu = Zuzudodu{host, bypass, mixed_port, false};
    // The local server listens on the loopback address only, whatever proxy host is set.
    st.autoproxy = Autoproxy{fmt::format("http://127.0.0.1:{}/commands/pac", *server_port), false};
    const bool on = settings->enable_system_proxy.value_or(false);
    const bool pac = settings->proxy_auto_config.value_or(false);
    const bool guarded = on && settings->enable_proxy_guard.value_or(false);
    GuardType target = GuardType::none();
    if (on && pac) {
        st.autoproxy.enable = true;
        if (guarded) target = GuardType::autoproxy(st.autoproxy);
    } else if (on) {
        st.zuzudodu.enable = true;
        if (guarded) target = GuardType::zuzudodu(st.zuzudodu);
    }
    const Zuzudodu z = st.zuzudodu;
    const Autoproxy a = st.autoproxy;
    co_await sysopt::read_os_proxy_state();

    auto guard_lock = co_await st.guard_lock.lock();
    bool was_running = false;
    {
        std::shared_lock lock(st.guard_rw);
        was_running = st.guard->is_running();
    }
    co_await sysopt.stop_guard_with_timeout();
    Zuzudodu off_z = z;
    Autoproxy off_a = a;
    off_z.enable = off_a.enable = false;
    const Step first = z.enable ? Step::Pac : Step::Global;
    const Step second = z.enable ? Step::Global : Step::Pac;
    // Named: g++ 12 frees the captures of a lambda temporary inside a co_await twice.
    auto job = [&desktop = sysopt.desktop_proxy(), z, a, first, second] {
        return write_steps(desktop, z, a, first, second);
    };
    auto done = co_await base::spawn_blocking_caught(std::move(job));
    base::Error error;
    bool partly = false;
    if (!done) {
        error = base::Error("the system proxy write task did not finish",
                            base::Error(std::move(done).error()));
    } else if (done->failed_step == 0) {
        std::unique_lock lock(st.guard_rw);
        st.guard->set_guard_type(std::move(target));
        co_return base::Status{};
    } else {
        error = std::move(*done->error);
        partly = done->failed_step == 2 || netveil::partly_written(error);
    }
    co_return base::fail(co_await sysopt.force_proxy_off_after_partial_write(
        std::move(error), partly, was_running, std::move(off_z), std::move(off_a)));
}

bool through_service(runstate::RunState& run_state) {
    return write_route(run_state) == ProxyWriteRoute::Service;
}

asio::awaitable<base::Status> write_through_service(sysopt::Sysopt& sysopt,
                                                    const port::PortFallback& port) {
    auto settings = (co_await port.config().pelmar()).latest();
    const bool on = settings->enable_system_proxy.value_or(false);
    const bool pac = settings->proxy_auto_config.value_or(false);
    namespace ipc = tarnwick_service_ipc;
    ipc::SystemProxyMode request = ipc::SystemProxyDisabled{};
    if (on && pac) {
        const auto server_port = sysopt.surroundings().embedded_server_port();
        if (!server_port) co_return base::fail("embedded server port is not initialized");
        request =
            ipc::SystemProxyPac{fmt::format("http://127.0.0.1:{}/commands/pac", *server_port)};
    } else if (on) {
        const auto mixed_port = co_await port.listen_port();
        request =
            ipc::SystemProxyGlobal{settings->proxy_host.value_or("127.0.0.1"), mixed_port,
                                   effective_bypass(settings->use_default_bypass.value_or(true),
                                                    settings->system_proxy_bypass.value_or(""))};
    }
    co_return co_await send_through_service(request);
}

}  // namespace

asio::awaitable<base::Status> send_through_service(
    const tarnwick_service_ipc::SystemProxyMode& request) {
    namespace ipc = tarnwick_service_ipc;
    auto outcome = co_await service::set_system_proxy_by_service(request);
    if (!outcome) co_return std::unexpected(outcome.error());
    if (outcome->status == ipc::ProxyApplyOutcome::Status::DirectFallback &&
        !std::holds_alternative<ipc::SystemProxyDisabled>(request))
        co_return base::fail(outcome->message);
    co_return base::Status{};
}

asio::awaitable<base::Status> write_system_proxy(sysopt::Sysopt& sysopt,
                                                 const port::PortFallback& port,
                                                 runstate::RunState& run_state,
                                                 ProxyWriteRoute route) {
    const auto op = co_await notify::notification::current_failed_operation(sysopt.failures());
    // Not a conditional expression: g++ 12 destroys the result of a co_await inside one
    // twice.
    base::Status written;
    if (route == ProxyWriteRoute::Service) {
        written = co_await write_through_service(sysopt, port);
    } else {
        written = co_await write_locally(sysopt, port);
    }
    if (!written) {
        auto error = classify_unclassified(run_state, route, std::move(written).error());
        report_failure(sysopt.failures(), op, error);
        co_return base::fail(std::move(error));
    }
    sysopt.failures().resolve_system_proxy_failures(op);
    co_return base::Status{};
}

asio::awaitable<base::Status> update_system_proxy(sysopt::Sysopt& sysopt,
                                                  const port::PortFallback& port,
                                                  runstate::RunState& run_state) {
    logging::Span span("apply", {"route"});
    const auto route = write_route(run_state);
    span.record("route", std::string(debug_text(route)));
    co_return co_await write_system_proxy(sysopt, port, run_state, route);
}

asio::awaitable<bool> pause_system_proxy_guard(sysopt::Sysopt& sysopt) {
    auto lock = co_await sysopt.proxy_control_lock().lock();
    co_return co_await sysopt.stop_guard();
}

asio::awaitable<ClearAttempt> clear_system_proxy_once(sysopt::Sysopt& sysopt,
                                                      std::uint64_t attempt) {
    logging::Span span("clear_inner", {"route"});
    // The service clears its own setting when it stops the core; an attempt is always ours.
    span.record("route", std::string(debug_text(ProxyWriteRoute::Local)));
    auto reset = co_await sysopt.reset_zuzudodu();
    if (reset) co_return ClearAttempt{};
    auto error = std::move(reset).error();
    if (classified(error) != FailureKind::SystemCallFailed)
        co_return ClearAttempt{ClearOutcome::GiveUp, std::move(error)};
    if (attempt < 2)
        TLOG_WARN(Core, "clearing the system proxy failed (attempt {}/{}); retrying: {:#}",
                  attempt + 1, 3, error);
    co_return ClearAttempt{ClearOutcome::Retry, std::move(error)};
}

asio::awaitable<base::Status> clear_system_proxy(sysopt::Sysopt& sysopt,
                                                 runstate::RunState& run_state) {
    if (through_service(run_state)) {
        const tarnwick_service_ipc::SystemProxyMode off =
            tarnwick_service_ipc::SystemProxyDisabled{};
        co_return co_await send_through_service(off);
    }
    co_return co_await clear_local_system_proxy(sysopt);
}

asio::awaitable<base::Status> clear_local_system_proxy(sysopt::Sysopt& sysopt) {
    const auto op = co_await notify::notification::current_failed_operation(sysopt.failures());
    std::optional<base::Error> last;
    for (std::uint64_t attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) co_await base::sleep_for(std::chrono::milliseconds(100));
        auto tried = co_await clear_system_proxy_once(sysopt, attempt);
        if (tried.outcome == ClearOutcome::Done) co_return base::Status{};
        last = std::move(tried.error);
        if (tried.outcome == ClearOutcome::GiveUp) break;
    }
    report_failure(sysopt.failures(), op, *last);
    co_return base::fail(std::move(*last));
}

bool report_failure(notify::notification::PendingFailures& failures, FailedOperation op,
                    const base::Error& error) {
    const auto* failure = error.find_tag<SystemProxyFailure>();
    if (failure == nullptr) return false;
    failures.record_failure(std::string(failure->code()), error.chained(), op);
    return true;
}

bool failure_already_pending(notify::notification::PendingFailures& failures,
                             const base::Error& error) {
    const auto* failure = error.find_tag<SystemProxyFailure>();
    return failure != nullptr && failures.failure_pending(failure->code());
}

base::Error chain_rollback_error(base::Error first, base::Error rollback) {
    const bool partial = first.find_tag<sysopt::PartialProxyWrite>() != nullptr ||
                         rollback.find_tag<sysopt::PartialProxyWrite>() != nullptr;
    base::Error out;
    if (!classified(first) && classified(rollback)) {
        auto text = "this rollback followed an earlier failure: " + first.chained();
        out = std::move(rollback).context(std::move(text));
    } else {
        auto text = "the rollback that followed also failed: " + rollback.chained();
        out = std::move(first).context(std::move(text));
    }
    if (partial && out.find_tag<sysopt::PartialProxyWrite>() == nullptr)
        out = sysopt::PartialProxyWrite::mark(std::move(out));
    return out;
}

bool partly_applied(const base::Error& error) {
    return error.find_tag<sysopt::PartialProxyWrite>() != nullptr;
}

asio::awaitable<base::Status> Control::update_system_proxy() {
    return proxy_control::update_system_proxy(sysopt_, port_, run_state_);
}

asio::awaitable<base::Status> Control::clear_system_proxy() {
    return proxy_control::clear_system_proxy(sysopt_, run_state_);
}

asio::awaitable<bool> Control::pause_system_proxy_guard() {
    return proxy_control::pause_system_proxy_guard(sysopt_);
}

asio::awaitable<base::Status> Control::refresh_guard() {
    co_await sysopt_.refresh_guard(port_.config());
    co_return base::Status{};
}

asio::awaitable<base::Status> Control::clear_local_system_proxy() {
    return proxy_control::clear_local_system_proxy(sysopt_);
}

notify::notification::PendingFailures& Control::failures() {
    return sysopt_.failures();
}

}  // namespace core::proxy_control
