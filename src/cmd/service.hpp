// The service commands: install, reinstall and repair the service, uninstall it and go back
// to the Sidecar, and keep the Sidecar after service mode failed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "core/runstate/state.hpp"

namespace cmd::service {

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, CommandFailure>>;

struct ServiceInstallOutcome {
    static constexpr std::string_view kTypeName = "app_lib::cmd::service::ServiceInstallOutcome";
    enum class Status { Installed, Sidecar };
    Status status = Status::Installed;
    std::string reason;  // Sidecar only
    bool operator==(const ServiceInstallOutcome&) const = default;
};

// The shared body of the install family: waits for the manager's operation lock, stops the
// core first when the service is replaced, runs the privileged action, and continues with
// the Sidecar when the service refused cores.
Answer<ServiceInstallOutcome> run_service_operation(core::runstate::PendingAction action,
                                                    std::string_view failure_code);

Answer<ServiceInstallOutcome> install_service();
Answer<ServiceInstallOutcome> reinstall_service();
Answer<ServiceInstallOutcome> repair_service();
Answer<void> uninstall_service();
Answer<void> continue_with_sidecar();
// In service mode: the provider caches are copied from the service in the background.
void sync_runtime_providers();

}  // namespace cmd::service
