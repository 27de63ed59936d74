#include "core/manager/env.hpp"

#include "service_ipc/execution.hpp"
#include "utils/dirs.hpp"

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
    co_return co_await tarnwick_service_ipc::execution::check_sidecar_handoff();
}

base::Result<std::unique_ptr<ExecutionLock>> UserExecution::acquire_core_execution_lock() {
    if (auto run = utils::dirs::private_run_dir())
        tarnwick_service_ipc::execution::set_own_fallback_dir(run->string());
    auto lock = tarnwick_service_ipc::execution::acquire_core_execution_lock();
    if (!lock) return std::unexpected(std::move(lock).error());
    return std::unique_ptr<ExecutionLock>(new UserLock(std::move(*lock)));
}

}  // namespace core::manager
