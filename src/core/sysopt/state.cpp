#include "core/sysopt/state.hpp"

#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/config.hpp"
#include "core/notify/notification.hpp"
#include "core/sysopt/failure.hpp"
#include "logging/log.hpp"
#include "netveil/windows.hpp"

namespace core::sysopt {

namespace asio = boost::asio;
using netveil::Autoproxy;
using netveil::Zuzudodu;
using netveil::guard::GuardMonitor;
using netveil::guard::GuardState;
using netveil::guard::GuardType;

SysoptState::SysoptState(base::Runtime& runtime, netveil::windows::ProxySettings& desktop)
    : guard(std::make_unique<GuardMonitor>(GuardType::none(), kDefaultGuardPeriod, runtime,
                                           desktop)) {}

GuardState Sysopt::guard_state() {
    auto& st = state();
    std::shared_lock lock(st.guard_rw);
    return st.guard->state();
}

asio::awaitable<bool> Sysopt::stop_guard_with_timeout() {
    auto& st = state();
    std::optional<asio::awaitable<bool>> waited;
    {
        std::shared_lock lock(st.guard_rw);
        st.guard->stop();
        waited.emplace(st.guard->wait_stopped(kStopLimit));
    }
    const bool ended = co_await std::move(*waited);
    if (!ended)
        TLOG_WARN(Core, "the system proxy guard did not finish within {}",
                  netveil::guard::duration_text(kStopLimit));
    co_return ended;
}

asio::awaitable<bool> Sysopt::stop_guard() {
    auto lock = co_await state().guard_lock.lock();
    co_return co_await stop_guard_with_timeout();
}

asio::awaitable<void> Sysopt::refresh_guard(::config::config::Config& config) {
    {
        auto control = co_await proxy_control_lock().lock();
        co_await stop_guard();
    }
    TLOG_INFO(Core, "Refreshing system proxy guard...");
    auto settings = (co_await config.pelmar()).latest();
    auto& st = state();
    auto guard_lock = co_await st.guard_lock.lock();
    bool resolve = false;
    if (!settings->enable_system_proxy.value_or(false)) {
        TLOG_INFO(Core, "System proxy is disabled.");
        co_await stop_guard_with_timeout();
        resolve = true;
    } else if (!settings->enable_proxy_guard.value_or(false)) {
        TLOG_INFO(Core, "System proxy guard is disabled.");
        co_await stop_guard_with_timeout();
        resolve = true;
    } else {
        const std::uint64_t stored =
            settings->proxy_guard_duration.value_or(kDefaultGuardPeriod.count());
        TLOG_INFO(Core, "Updating system proxy with duration: {} seconds", stored);
        {
            std::unique_lock lock(st.guard_rw);
            st.guard->set_interval(std::chrono::seconds(stored == 0 ? 1 : stored));
        }
        TLOG_INFO(Core, "Starting system proxy guard...");
        bool started = false;
        {
            std::shared_lock lock(st.guard_rw);
            started = st.guard->start();
        }
        if (!started)
            TLOG_WARN(Core,
                      "the system proxy guard refused to start; a previous run has not finished");
        // The run leaves Pending as soon as a worker takes it up; look again after letting
        // it, and only then wait on the clock.
        for (int looks = 0; guard_state() == GuardState::Pending; ++looks) {
            if (looks < 100) {
                auto ex = co_await asio::this_coro::executor;
                co_await asio::post(ex, asio::use_awaitable);
            } else {
                co_await base::sleep_for(std::chrono::milliseconds(10));
            }
        }
        resolve = guard_state() != GuardState::Stopped;
    }
    guard_lock.unlock();
    if (resolve) failures_.resolve_guard_failures();
}

asio::awaitable<void> Sysopt::wait_for_pending_write() {
    auto lock = co_await state().os_write_lock.lock();
}

base::Status write_os_proxy_blocking(netveil::windows::ProxySettings& desktop, const Zuzudodu& z,
                                     const Autoproxy& a) {
    auto global = desktop.set_system_proxy(z);
    auto pac = a.enable ? desktop.set_auto_proxy(a.url) : desktop.reset_proxy();
    if (!global) TLOG_WARN(Core, "failed to turn the global proxy off: {:#}", global.error());
    if (!pac) TLOG_WARN(Core, "failed to turn the PAC off: {:#}", pac.error());
    if (!global) return global;
    return pac;
}

asio::awaitable<base::Status> write_os_proxy(netveil::windows::ProxySettings& desktop, Zuzudodu z,
                                             Autoproxy a) {
    // Named: g++ 12 frees the captures of a lambda temporary inside a co_await twice.
    auto job = [&desktop, z = std::move(z), a = std::move(a)] {
        return write_os_proxy_blocking(desktop, z, a);
    };
    auto done = co_await base::spawn_blocking_caught(std::move(job));
    if (!done)
        co_return base::fail(base::Error("the system proxy switch-off task did not finish",
                                         base::Error(std::move(done).error())));
    co_return std::move(*done);
}

asio::awaitable<bool> read_os_proxy_state() {
    auto looked = co_await base::spawn_blocking_caught([] { return true; });
    if (!looked) {
        TLOG_WARN(Core, "failed to read OS proxy state: {}", looked.error());
        co_return true;
    }
    co_return *looked;
}

void Sysopt::restart_guard_after_failed_write(bool partly_applied, bool restart) {
    auto& st = state();
    if (partly_applied) {
        std::unique_lock lock(st.guard_rw);
        st.guard->set_guard_type(GuardType::none());
        return;
    }
    if (!restart) return;
    std::shared_lock lock(st.guard_rw);
    if (!st.guard->start())
        TLOG_WARN(Core,
                  "the system proxy guard refused to start again after a failed write; it is not "
                  "running");
}

asio::awaitable<base::Error> Sysopt::force_proxy_off_after_partial_write(
    base::Error error, bool partly_applied, bool restart, Zuzudodu off_z, Autoproxy off_a) {
    TLOG_DEBUG(Core, "the system proxy write failed (partly applied: {}): {}", partly_applied,
               netveil::debug_form(error));
    restart_guard_after_failed_write(partly_applied, restart);
    if (!partly_applied) co_return error;
    if (auto off = co_await write_os_proxy(desktop_, std::move(off_z), std::move(off_a)); !off) {
        TLOG_WARN(Core, "failed to force the system proxy off after a partial write: {:#}",
                  off.error());
    }
    co_return PartialProxyWrite::mark(std::move(error));
}

base::Error wrap_error_chain(base::Error error) {
    if (netveil::has_error_kind(error, netveil::ErrorKind::SystemCall))
        return SystemProxyFailure{SystemProxyFailure::Kind::SystemCallFailed, {}}.wrap(
            std::move(error));
    return error;
}

asio::awaitable<base::Status> Sysopt::reset_zuzudodu() {
    auto& st = state();
    bool idle = false;
    if (!st.reset_running.compare_exchange_strong(idle, true)) co_return base::Status{};
    // Cleared last, after both locks are released, also when the task is abandoned.
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag.exchange(false); }
    } clear{st.reset_running};
    base::Status result;
    {
        auto write_lock = co_await st.os_write_lock.lock();
        auto guard_lock = co_await st.guard_lock.lock();
        const bool stopped = co_await stop_guard_with_timeout();
        st.zuzudodu.enable = false;
        st.autoproxy.enable = false;
        if (!co_await read_os_proxy_state()) co_return base::Status{};
        result = co_await write_os_proxy(desktop_, st.zuzudodu, st.autoproxy);
        if (result && !stopped) {
            if (!co_await stop_guard_with_timeout()) {
                TLOG_WARN(Core, "the system proxy guard did not finish within {}; disabling anyway",
                          netveil::guard::duration_text(kStopLimit));
            }
            result = co_await write_os_proxy(desktop_, st.zuzudodu, st.autoproxy);
        }
    }
    if (!result) co_return base::fail(wrap_error_chain(std::move(result).error()));
    co_return base::Status{};
}

}  // namespace core::sysopt
