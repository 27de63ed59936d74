// What the core manager needs of the system proxy. The system-proxy subsystem installs the
// real implementation; until then a quiet one that changes nothing is in place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace core::proxy_control {

// Stable codes of classified system-proxy failures; carried as the error's code so they
// are found anywhere in a chain.
enum class FailureKind {
    PrivilegeRequired = 1,
    DirectFallback,
    SidecarWhileServiceReady,
    GuardStopped,
    CoreNotReady,
    SystemCallFailed,
};
const std::error_category& failure_category();
std::string_view stable_code(FailureKind kind);
base::Error system_proxy_failure(FailureKind kind, std::string message);
// The classified failure in the chain, if any.
std::optional<FailureKind> classified(const base::Error& e);

// Carried by the error of a system-proxy write that was left partly applied (turning the
// proxy off was attempted); callers that otherwise swallow such errors pass these on.
struct SystemProxyPartlyApplied {};
inline constexpr std::string_view kPartlyAppliedText =
    "the system proxy was left partly applied; turning it off was attempted";
// The error under the marker's context link.
base::Error mark_partly_applied(base::Error error);
bool partly_applied(const base::Error& error);

class SystemProxy {
  public:
    virtual ~SystemProxy() = default;
    virtual boost::asio::awaitable<base::Status> update_system_proxy() = 0;
    virtual boost::asio::awaitable<base::Status> clear_system_proxy() = 0;
    // True when the guard stopped in time; never fails.
    virtual boost::asio::awaitable<bool> pause_system_proxy_guard() = 0;
    virtual boost::asio::awaitable<base::Status> refresh_guard() = 0;
};

void set_system_proxy(std::shared_ptr<SystemProxy> proxy);
std::shared_ptr<SystemProxy> system_proxy();

}  // namespace core::proxy_control
