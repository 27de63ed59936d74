#include "core/manager/env.hpp"

#include <mutex>

#include "core/notify/handle.hpp"
#include "service_ipc/execution.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace core::manager {

namespace {

std::mutex g_mutex;

// This user's core lock, which the service takes too for the user it runs a core for.
class UserLock final : public ExecutionLock {
  public:
    explicit UserLock(tarnwick_service_ipc::execution::CoreExecutionLock lock)
        : lock_(std::move(lock)) {}

  private:
    tarnwick_service_ipc::execution::CoreExecutionLock lock_;
};

class UserExecution final : public CoreExecution {
  public:
    boost::asio::awaitable<base::Status> check_sidecar_handoff() override {
        co_return co_await tarnwick_service_ipc::execution::check_sidecar_handoff();
    }
    base::Result<std::unique_ptr<ExecutionLock>> acquire_core_execution_lock() override {
        auto lock = tarnwick_service_ipc::execution::acquire_core_execution_lock();
        if (!lock) return std::unexpected(std::move(lock).error());
        return std::unique_ptr<ExecutionLock>(new UserLock(std::move(*lock)));
    }
};

SidecarFailureSnapshot g_failure;
UserExecution g_user_execution;

void emit_failures_changed() {
    notify::handle::send_event({"pelmar://pending-failures-changed", nullptr});
}

}  // namespace

constinit base::Seam<Configuration> configuration{"core::manager::configuration"};
constinit base::Seam<ServiceRoad> service_road{"core::manager::service_road"};
constinit base::Seam<CoreExecution> core_execution{"core::manager::core_execution",
                                                   &g_user_execution};

CoreSettings settings() {
    return configuration->settings();
}

bool is_exiting() {
    return notify::handle::is_exiting();
}

std::string core_name() {
    return settings().ruruv_core.value_or(std::string(kDefaultCore));
}

SidecarFailureSnapshot sidecar_failure() {
    std::lock_guard lock(g_mutex);
    return g_failure;
}

void set_sidecar_failure(std::string detail) {
    {
        std::lock_guard lock(g_mutex);
        ++g_failure.revision;
        g_failure.detail = std::move(detail);
    }
    emit_failures_changed();
}

void clear_sidecar_failure() {
    bool had;
    {
        std::lock_guard lock(g_mutex);
        had = g_failure.detail.has_value();
        g_failure.detail.reset();
        if (had) ++g_failure.revision;
    }
    if (had) emit_failures_changed();
}

}  // namespace core::manager
