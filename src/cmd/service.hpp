// The service commands: install, reinstall and repair the service, uninstall it and go back
// to the Sidecar, and keep the Sidecar after service mode failed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "core/runstate/state.hpp"

namespace core::manager {
class CoreManager;
}

namespace cmd::service {

// What the service commands run on.
struct Context {
    core::manager::CoreManager& manager;
};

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
Answer<ServiceInstallOutcome> run_service_operation(core::manager::CoreManager& manager,
                                                    core::runstate::PendingAction action,
                                                    std::string_view failure_code);

Answer<ServiceInstallOutcome> install_service(const Context& context);
Answer<ServiceInstallOutcome> reinstall_service(const Context& context);
Answer<ServiceInstallOutcome> repair_service(const Context& context);
Answer<void> uninstall_service(const Context& context);
Answer<void> continue_with_sidecar(const Context& context);
// In service mode: the provider caches are copied from the service in the background.
void sync_runtime_providers(const Context& context);

}  // namespace cmd::service
