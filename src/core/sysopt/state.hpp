// The application's side of the operating system's proxy setting: the one guard monitor,
// the locks around it, the switch-off writes, the reset and the guard's re-arming.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.hpp"
#include "base/error.hpp"
#include "core/notify/notification.hpp"
#include "netveil/guard.hpp"
#include "netveil/types.hpp"
#include "netveil/windows.hpp"

namespace base {
class Runtime;
}

namespace config::config {
class Config;
}

namespace core::sysopt {

inline constexpr std::chrono::seconds kStopLimit{10};
inline constexpr std::chrono::seconds kDefaultGuardPeriod{30};

// What the system-proxy layer needs from above it.
class Surroundings {
  public:
    virtual ~Surroundings() = default;
    // The loopback port of the embedded local server, once the single-instance gate took it.
    virtual std::optional<std::uint16_t> embedded_server_port() = 0;
};
struct SysoptState {
    SysoptState(base::Runtime& runtime, netveil::windows::ProxySettings& desktop);
    // Stop, start and reads take it shared; set_interval and set_guard_type exclusive. Never
    // held across an await.
    std::shared_mutex guard_rw;
    std::unique_ptr<netveil::guard::GuardMonitor> guard;
    // Held by the write and the reset while they work on the operating system's setting;
    // `zuzudodu` and `autoproxy` (the setting last composed) live under it.
    base::AsyncMutex os_write_lock;
    netveil::Zuzudodu zuzudodu;
    netveil::Autoproxy autoproxy;
    base::AsyncMutex guard_lock;
    std::atomic<bool> reset_running{false};
};

// The application's one guard and its locks, with what it needs from above.
class Sysopt {
  public:
    // `failures` is the table the guard's and the writes' failures are filed in; the guard
    // runs on `runtime`; the setting is read and written through `desktop`.
    Sysopt(Surroundings& surroundings, notify::notification::PendingFailures& failures,
           base::Runtime& runtime, netveil::windows::ProxySettings& desktop)
        : surroundings_(surroundings),
          failures_(failures),
          desktop_(desktop),
          state_(runtime, desktop) {}
    Sysopt(const Sysopt&) = delete;
    Sysopt& operator=(const Sysopt&) = delete;

    Surroundings& surroundings() noexcept { return surroundings_; }
    notify::notification::PendingFailures& failures() noexcept { return failures_; }
    netveil::windows::ProxySettings& desktop_proxy() noexcept { return desktop_; }
    SysoptState& state() noexcept { return state_; }
    // Serialises the guard's pauses and the stop phase of its refresh.
    base::AsyncMutex& proxy_control_lock() noexcept { return proxy_control_lock_; }

    // Takes the guard lock; true when the guard's run ended within the limit.
    boost::asio::awaitable<bool> stop_guard();
    // The same for a caller that holds the guard lock (or needs none).
    boost::asio::awaitable<bool> stop_guard_with_timeout();
    // Re-arms the guard from the latest settings of `config`.
    boost::asio::awaitable<void> refresh_guard(::config::config::Config& config);
    // Returns when no write holds the OS write lock.
    boost::asio::awaitable<void> wait_for_pending_write();

    // After a failed write: a write that may have been partly applied switches everything
    // off and leaves the guard without a target; otherwise a guard that ran before runs
    // again.
    boost::asio::awaitable<base::Error> force_proxy_off_after_partial_write(
        base::Error error, bool partly_applied, bool restart, netveil::Zuzudodu off_z,
        netveil::Autoproxy off_a);
    void restart_guard_after_failed_write(bool partly_applied, bool restart);

    // Turns the system proxy and the PAC setting off; a reset that finds one running
    // succeeds at once.
    boost::asio::awaitable<base::Status> reset_zuzudodu();

  private:
    netveil::guard::GuardState guard_state();

    Surroundings& surroundings_;
    notify::notification::PendingFailures& failures_;
    netveil::windows::ProxySettings& desktop_;
    SysoptState state_;
    base::AsyncMutex proxy_control_lock_;
};

// Writes both records: the fixed proxy first, then the PAC setting; both always run, the
// first failure is the result.
base::Status write_os_proxy_blocking(netveil::windows::ProxySettings& desktop,
                                     const netveil::Zuzudodu& z, const netveil::Autoproxy& a);
boost::asio::awaitable<base::Status> write_os_proxy(netveil::windows::ProxySettings& desktop,
                                                    netveil::Zuzudodu z, netveil::Autoproxy a);
// Whether there is a setting to look at before writing; true unless the check itself fails.
boost::asio::awaitable<bool> read_os_proxy_state();

// A failed desktop call in the chain classifies the error as SystemCallFailed.
base::Error wrap_error_chain(base::Error error);

}  // namespace core::sysopt
