// The application's control of the operating system's proxy setting: apply it as the
// settings ask, pause the guard around core restarts, clear it with retries, and file
// classified failures in the pending-failure table under their stable codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/notify/notification.hpp"
#include "core/sysopt/failure.hpp"

namespace core::port {
class PortFallback;
}
namespace core::sysopt {
class Sysopt;
}
namespace core::runstate {
class RunState;
}

namespace core::proxy_control {

using FailureKind = sysopt::SystemProxyFailure::Kind;
std::string_view stable_code(FailureKind kind);
// `message` as an error classified `kind`.
base::Error system_proxy_failure(FailureKind kind, std::string message);
// The classified failure in the chain, if any.
std::optional<FailureKind> classified(const base::Error& e);

// The list written when the user gives none: the loopback names and the private ranges in
// the forms the Linux desktops match (GSettings knows no "127.*" wildcards).
inline constexpr std::string_view kDefaultBypass =
    "localhost,127.0.0.0/8,::1,192.168.0.0/16,10.0.0.0/8,172.16.0.0/12,*.local";
// The default list, then the user's entries it lacks, when both are used.
std::string effective_bypass(bool use_default_bypass, std::string_view user_bypass);

// Who writes the setting: this process, or the service while it runs the core for us.
enum class ProxyWriteRoute : std::uint8_t { Local, Service };
std::string_view debug_text(ProxyWriteRoute route);
// The route while `run_state` holds how the core runs.
ProxyWriteRoute write_route(runstate::RunState& run_state);

// Applies the setting the latest settings ask for, by `route`, with `port`'s mixed port and
// under `sysopt`'s guard; a classified failure is filed under the task's operation, a
// success settles the failures that operation settles. `run_state` tells whether the
// service could have taken a refused write.
boost::asio::awaitable<base::Status> write_system_proxy(sysopt::Sysopt& sysopt,
                                                        const port::PortFallback& port,
                                                        runstate::RunState& run_state,
                                                        ProxyWriteRoute route);
boost::asio::awaitable<base::Status> update_system_proxy(sysopt::Sysopt& sysopt,
                                                         const port::PortFallback& port,
                                                         runstate::RunState& run_state);
// True when the guard's run ended in time.
boost::asio::awaitable<bool> pause_system_proxy_guard(sysopt::Sysopt& sysopt);

enum class ClearOutcome { Done, Retry, GiveUp };
struct ClearAttempt {
    ClearOutcome outcome = ClearOutcome::Done;
    std::optional<base::Error> error;
};
boost::asio::awaitable<ClearAttempt> clear_system_proxy_once(sysopt::Sysopt& sysopt,
                                                             std::uint64_t attempt);
// Up to three attempts, 100 ms apart, while an attempt fails on a refused desktop call;
// through the service while `run_state` says it writes the setting.
boost::asio::awaitable<base::Status> clear_system_proxy(sysopt::Sysopt& sysopt,
                                                        runstate::RunState& run_state);

// Files a classified error in `failures`; false (nothing filed) for an unclassified one.
bool report_failure(notify::notification::PendingFailures& failures,
                    notify::notification::FailedOperation op, const base::Error& error);
bool failure_already_pending(notify::notification::PendingFailures& failures,
                             const base::Error& error);
// One error carrying both; the classification and the partial-write mark survive from
// whichever side had them.
base::Error chain_rollback_error(base::Error first, base::Error rollback);

// The mark of a write left partly applied (turning the proxy off was attempted); callers
// that otherwise swallow such errors pass these on.
using SystemProxyPartlyApplied = sysopt::PartialProxyWrite;
inline constexpr std::string_view kPartlyAppliedText = sysopt::PartialProxyWrite::kText;
bool partly_applied(const base::Error& error);

// What the core manager, the settings transaction and the restore call.
class SystemProxy {
  public:
    virtual ~SystemProxy() = default;
    virtual boost::asio::awaitable<base::Status> update_system_proxy() = 0;
    virtual boost::asio::awaitable<base::Status> clear_system_proxy() = 0;
    // True when the guard stopped in time; never fails.
    virtual boost::asio::awaitable<bool> pause_system_proxy_guard() = 0;
    virtual boost::asio::awaitable<base::Status> refresh_guard() = 0;
    // This machine's own setting, whoever runs the core: what the owner-loss recovery
    // clears when the service no longer writes it for us.
    virtual boost::asio::awaitable<base::Status> clear_local_system_proxy() = 0;
    // The table its failures are filed in, and the operation scopes they are filed under.
    virtual notify::notification::PendingFailures& failures() = 0;
};

// The operating system's own setting, through the functions above.
class Control final : public SystemProxy {
  public:
    // The proxy points at `port`'s mixed port; `sysopt` guards the setting; `run_state` tells
    // who writes it.
    Control(const port::PortFallback& port, sysopt::Sysopt& sysopt,
            runstate::RunState& run_state) noexcept
        : port_(port), sysopt_(sysopt), run_state_(run_state) {}
    boost::asio::awaitable<base::Status> update_system_proxy() override;
    boost::asio::awaitable<base::Status> clear_system_proxy() override;
    boost::asio::awaitable<bool> pause_system_proxy_guard() override;
    boost::asio::awaitable<base::Status> refresh_guard() override;
    boost::asio::awaitable<base::Status> clear_local_system_proxy() override;
    notify::notification::PendingFailures& failures() override;

  private:
    const port::PortFallback& port_;
    sysopt::Sysopt& sysopt_;
    runstate::RunState& run_state_;
};

}  // namespace core::proxy_control
