#include "cmd/service.hpp"

#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/service/actions.hpp"
#include "core/service/provider_sync.hpp"
#include "logging/log.hpp"
#include "service_ipc/records.hpp"

namespace cmd::service {

using core::runstate::PendingAction;
using core::runstate::ServiceReadinessKind;

namespace {

constexpr std::string_view kSidecarFailed = "SERVICE_SIDECAR_FAILED";

ServiceReadinessKind required(PendingAction a) {
    switch (a) {
        case PendingAction::Install:
            return ServiceReadinessKind::InstallRequired;
        case PendingAction::Uninstall:
            return ServiceReadinessKind::UninstallRequired;
        case PendingAction::Reinstall:
            return ServiceReadinessKind::ReinstallRequired;
        case PendingAction::ForceReinstall:
            return ServiceReadinessKind::ForceReinstallRequired;
    }
    return ServiceReadinessKind::InstallRequired;
}

// One line per core the service refused, in the report's order.
std::string rejected_cores(const base::Error& error) {
    const auto* report = error.find_tag<tarnwick_service_ipc::InstallationVerificationError>();
    if (report == nullptr) return {};
    std::string reason;
    for (const auto& c : report->status.cores) {
        if (c.availability.state != tarnwick_service_ipc::CoreAvailability::State::Rejected)
            continue;
        if (!reason.empty()) reason += '\n';
        reason += c.name + ": " + c.availability.reason;
    }
    return reason;
}

}  // namespace

Answer<ServiceInstallOutcome> run_service_operation(core::manager::CoreManager& manager,
                                                    PendingAction action,
                                                    std::string_view failure_code) {
    base::Status done;
    {
        auto lock = co_await manager.operation_lock().lock();
        if (action == PendingAction::Reinstall || action == PendingAction::ForceReinstall) {
            if (auto stopped = co_await core::manager::lifecycle::stop_core_inner(manager, false);
                !stopped)
                co_return std::unexpected(
                    command_failure_from_error(stopped.error(), failure_code));
        }
        const core::service::ServiceHealth decision{required(action), {}};
        done = co_await core::service::run_privileged_service_action(
            manager.run_state(), decision, manager.configuration().core_dir());
    }
    if (done) co_return ServiceInstallOutcome{};
    const std::string reason = rejected_cores(done.error());
    if (reason.empty())
        co_return std::unexpected(command_failure_from_error(done.error(), failure_code));
    auto continued = co_await core::manager::lifecycle::continue_with_sidecar(manager, reason);
    if (!continued)
        co_return std::unexpected(command_failure_from_error(continued.error(), kSidecarFailed));
    co_return ServiceInstallOutcome{ServiceInstallOutcome::Status::Sidecar, reason};
}

Answer<ServiceInstallOutcome> install_service(const Context& context) {
    co_return co_await run_service_operation(context.manager, PendingAction::Install,
                                             "SERVICE_INSTALL_FAILED");
}

Answer<ServiceInstallOutcome> reinstall_service(const Context& context) {
    co_return co_await run_service_operation(context.manager, PendingAction::Reinstall,
                                             "SERVICE_REINSTALL_FAILED");
}

Answer<ServiceInstallOutcome> repair_service(const Context& context) {
    co_return co_await run_service_operation(context.manager, PendingAction::ForceReinstall,
                                             "SERVICE_REPAIR_FAILED");
}

Answer<void> uninstall_service(const Context& context) {
    logging::Span span("uninstall_service_and_start_sidecar");
    auto r =
        co_await core::manager::lifecycle::uninstall_service_and_start_sidecar(context.manager);
    if (!r)
        co_return std::unexpected(
            command_failure_from_error(r.error(), "SERVICE_UNINSTALL_FAILED"));
    co_return std::expected<void, CommandFailure>{};
}

Answer<void> continue_with_sidecar(const Context& context) {
    auto r =
        co_await core::manager::lifecycle::continue_with_sidecar(context.manager, std::nullopt);
    if (!r) co_return std::unexpected(command_failure_from_error(r.error(), kSidecarFailed));
    co_return std::expected<void, CommandFailure>{};
}

void sync_runtime_providers(const Context& context) {
    if (context.manager.run_state().running_mode() == core::manager::RunningMode::Service)
        core::service::schedule_provider_sync(context.manager,
                                              core::service::kProviderSyncAfterCommand);
}

}  // namespace cmd::service
