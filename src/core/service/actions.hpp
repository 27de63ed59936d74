// The privileged service actions: installing, reinstalling and uninstalling the service
// through its tool programs, run with administrator rights, and the gate that every other
// service decision passes. One service operation at a time.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/runstate/state.hpp"
#include "platform/process_sidecar.hpp"
#include "service_ipc/installer.hpp"

namespace core::service {

using runstate::PendingAction;
// The service health as the start decisions and the actions see it.
using ServiceHealth = runstate::ServiceReadiness;
using ServiceHealthKind = runstate::ServiceReadinessKind;

inline constexpr std::string_view kInstallerFile = "tarnwick-service-install";
inline constexpr std::string_view kUninstallerFile = "tarnwick-service-uninstall";
inline constexpr unsigned kIpcWaitAttempts = 61;
inline constexpr std::chrono::milliseconds kIpcWaitInterval{500};

std::string_view action_name(PendingAction action);

// Carries out one decision: the four "…Required" ones run their tool; the others pass or
// are refused by the gate.
// An installation registers the cores of `cores`.
boost::asio::awaitable<base::Status> run_privileged_service_action(
    runstate::RunState& state, ServiceHealth decision, platform::sidecar::SearchDir cores);

base::Status resolve_unprivileged_decision(const ServiceHealth& decision);

// Blocking action bodies; an installation registers the cores of `cores`.
base::Status install_service(const platform::sidecar::SearchDir& cores);
base::Status uninstall_service();
base::Status reinstall_service(const platform::sidecar::SearchDir& cores);
base::Status force_reinstall_service(const platform::sidecar::SearchDir& cores);
// Re-registers one core with the service after the core was replaced.
base::Status install_service_with_core(const std::string& core_path);

// An installation the service's check refused carries the report as a tag of this type.
std::expected<void, tarnwick_service_ipc::InstallerFailure> run_service_installer(
    const std::vector<tarnwick_service_ipc::InstallerCore>& cores, bool core_only);

// Until the service answers on its socket again, bounded.
boost::asio::awaitable<base::Status> wait_for_service_ipc(runstate::RunState& state);

// One readiness probe that writes what it finds into the run state.
boost::asio::awaitable<base::Status> service_ready_after_refresh(runstate::RunState& state);
// The run state's service part, once no service operation runs.
boost::asio::awaitable<ServiceHealth> read_service_state(runstate::RunState& state);

// A Sidecar start refused because the service's own program runs without answering: the
// run state says so. True when the error was of that kind.
bool describe_service_without_ipc(runstate::RunState& state, const base::Error& error);

}  // namespace core::service
