// The core's life cycle: start, stop and restart, the choice between the service and the
// Sidecar, the fall back to the Sidecar, the waiting state, and the system proxy once a
// core is ready.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace core::manager {

// The system-proxy failure of the core-not-ready kind.
base::Error not_ready_error();

}  // namespace core::manager

namespace core::manager::lifecycle {

enum class StartDecision { Service, Sidecar, Wait };
std::string_view to_text(StartDecision d);

inline constexpr std::string_view kUpdateRunning = "configuration update is already running";

boost::asio::awaitable<base::Status> start_core();
boost::asio::awaitable<base::Status> restart_core();
boost::asio::awaitable<base::Status> restart_core_inner();
boost::asio::awaitable<base::Status> stop_core();
boost::asio::awaitable<base::Status> stop_core_inner(bool keep_system_proxy);
boost::asio::awaitable<base::Status> stop_core_by_mode();
boost::asio::awaitable<base::Status> start_core_inner();
boost::asio::awaitable<StartDecision> choose_start_mode();
boost::asio::awaitable<base::Status> apply_proxy_after_start();
boost::asio::awaitable<base::Status> fall_back_to_sidecar(base::Error service_error);
boost::asio::awaitable<void> enter_wait_state();
boost::asio::awaitable<base::Status> stop_sidecar_clearing_proxy();
boost::asio::awaitable<base::Status> stop_sidecar_and_wait();
base::Error record_sidecar_failure(base::Error error, std::optional<std::string> service_reason);

// Switches between the two core builds and applies the configuration again.
boost::asio::awaitable<base::Status> change_core(std::string name);
// Removes the service and moves the core to a ready Sidecar; after a failure no core runs.
boost::asio::awaitable<base::Status> uninstall_service_and_start_sidecar();
// Goes on with the Sidecar after the service failed; `rejection` is the service's reason
// for refusing its core, when it gave one.
boost::asio::awaitable<base::Status> continue_with_sidecar(std::optional<std::string> rejection);

}  // namespace core::manager::lifecycle
