#include "core/manager/env.hpp"

#include "core/service/places.hpp"
#include "service_ipc/execution.hpp"

namespace core::manager {

namespace {

// This user's core lock, which the service takes too for the user it runs a core for.
class UserLock final : public ExecutionLock {
  public:
    explicit UserLock(tarnwick_service_ipc::execution::CoreExecutionLock lock)
        : lock_(std::move(lock)) {}

  private:
    tarnwick_service_ipc::execution::CoreExecutionLock lock_;
};

}  // namespace

boost::asio::awaitable<base::Status> UserExecution::check_sidecar_handoff() {
    auto places = core::service::service_places();
    co_return co_await tarnwick_service_ipc::execution::check_sidecar_handoff(std::move(places));
}

base::Result<std::unique_ptr<ExecutionLock>> UserExecution::acquire_core_execution_lock() {
    auto lock = tarnwick_service_ipc::execution::acquire_core_execution_lock(
        core::service::service_places());
    if (!lock) return std::unexpected(std::move(lock).error());
    return std::unique_ptr<ExecutionLock>(new UserLock(std::move(*lock)));
}

}  // namespace core::manager
