// The core's life cycle: start, stop and restart, the choice between the service and the
// Sidecar, the fall back to the Sidecar, the waiting state, and the system proxy once a
// core is ready.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/manager/record.hpp"

namespace core::manager {

// The system-proxy failure of the core-not-ready kind.
base::Error not_ready_error();

}  // namespace core::manager

namespace core::manager::lifecycle {

enum class StartDecision { Service, Sidecar, Wait };
std::string_view to_text(StartDecision d);

inline constexpr std::string_view kUpdateRunning = "configuration update is already running";
// How long a save waits for a running update: longer than an update can take within its
// own limits (the core's check 30 s, a reload 60 s, then a restart on a core that needs
// its 30 s to open its socket), so only an update that is stuck refuses it.
inline constexpr std::chrono::seconds kUpdateWaitLimit{150};

// A start or restart given no runtime text runs the runtime record's.
boost::asio::awaitable<base::Status> start_core(CoreManager& m);
boost::asio::awaitable<base::Status> restart_core(CoreManager& m);
boost::asio::awaitable<base::Status> restart_core_inner(
    CoreManager& m, std::optional<std::string> runtime_text = std::nullopt);
boost::asio::awaitable<base::Status> stop_core(CoreManager& m);
boost::asio::awaitable<base::Status> stop_core_inner(CoreManager& m, bool keep_system_proxy);
boost::asio::awaitable<base::Status> stop_core_by_mode(CoreManager& m);
boost::asio::awaitable<base::Status> start_core_inner(
    CoreManager& m, std::optional<std::string> runtime_text = std::nullopt);
boost::asio::awaitable<StartDecision> choose_start_mode(CoreManager& m);
boost::asio::awaitable<base::Status> apply_proxy_after_start(CoreManager& m);
boost::asio::awaitable<base::Status> fall_back_to_sidecar(
    CoreManager& m, base::Error service_error,
    std::optional<std::string> runtime_text = std::nullopt);
boost::asio::awaitable<void> enter_wait_state(CoreManager& m);
boost::asio::awaitable<base::Status> stop_sidecar_clearing_proxy(CoreManager& m);
boost::asio::awaitable<base::Status> stop_sidecar_and_wait(CoreManager& m);
base::Error record_sidecar_failure(CoreManager& m, base::Error error,
                                   std::optional<std::string> service_reason);

// Switches between the two core builds and applies the configuration again.
boost::asio::awaitable<base::Status> change_core(CoreManager& m, std::string name);
// Removes the service and moves the core to a ready Sidecar; after a failure no core runs.
boost::asio::awaitable<base::Status> uninstall_service_and_start_sidecar(CoreManager& m);
// Goes on with the Sidecar after the service failed; `rejection` is the service's reason
// for refusing its core, when it gave one.
boost::asio::awaitable<base::Status> continue_with_sidecar(CoreManager& m,
                                                           std::optional<std::string> rejection);

}  // namespace core::manager::lifecycle
