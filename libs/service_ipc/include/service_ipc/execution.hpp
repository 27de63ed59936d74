// Only one proxy core runs on the machine: the cross-process core execution lock that the
// service and the Sidecar start both take, the task that keeps it for the life of a core,
// and the check that must pass before a Sidecar takes over from the service.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace tarnwick_service_ipc::execution {

inline constexpr std::string_view kMutexName = R"(Global\tarnwick-service.core-execution)";
inline constexpr std::string_view kLockFileName = "tarnwick-service.core-execution.lock";

// Where the lock objects live, shared by every account on the machine:
// set_coordination_dir, else $TARNWICK_COORDINATION_DIR, else /var/tmp.
std::string coordination_dir();
void set_coordination_dir(std::optional<std::string> dir);

// Fault injection for the lock file's open (tests run as root, so "access denied" cannot
// be made with permissions): the errno the open reports instead of opening.
void set_lock_file_open_fault(std::optional<int> errno_value);

struct OwnerState;

// Holding it means holding the lock; dropping it releases the lock and returns once the
// lock-owner thread has let go.
class CoreExecutionLock {
  public:
    CoreExecutionLock(std::shared_ptr<OwnerState> state, std::thread owner);
    CoreExecutionLock(CoreExecutionLock&&) noexcept;
    CoreExecutionLock& operator=(CoreExecutionLock&&) noexcept;
    ~CoreExecutionLock();
    bool legacy_lock_held() const;

  private:
    void release();
    std::shared_ptr<OwnerState> state_;
    std::thread owner_;
};

// Blocking. Refuses while another Service or Sidecar owns core execution, or a core
// executable still runs.
base::Result<CoreExecutionLock> acquire_core_execution_lock();

// The one-shot that asks a lock-holding task to release; dropping the sender without a
// value does not release.
struct ReleaseState;
class ReleaseSender {
  public:
    explicit ReleaseSender(std::shared_ptr<ReleaseState> s) : state_(std::move(s)) {}
    ReleaseSender(ReleaseSender&&) noexcept = default;
    ReleaseSender& operator=(ReleaseSender&&) noexcept = default;
    ~ReleaseSender();
    void send();

  private:
    std::shared_ptr<ReleaseState> state_;
};
class ReleaseReceiver {
  public:
    explicit ReleaseReceiver(std::shared_ptr<ReleaseState> s) : state_(std::move(s)) {}
    std::shared_ptr<ReleaseState> state_;
};
std::pair<ReleaseSender, ReleaseReceiver> release_channel(boost::asio::any_io_executor ex);

// The lock-holding task's handle: completes once the lock has been released.
struct WatchState;
class LockWatch {
  public:
    explicit LockWatch(std::shared_ptr<WatchState> s) : state_(std::move(s)) {}
    bool finished() const;
    boost::asio::awaitable<void> wait();

  private:
    std::shared_ptr<WatchState> state_;
};

// Keeps the lock until the core with this process id has ended (the process itself, not
// a later holder of its id) or a release value arrives. Call from a runtime task.
LockWatch spawn_lock_watch(boost::asio::any_io_executor ex, CoreExecutionLock lock, pid_t core_pid,
                           ReleaseReceiver release);

// The blocking task of the handoff check.
base::Status process_check_task(bool installation_unknown);
// Success lets a Sidecar take over: the service is compatible and idle, or cannot answer
// and is stopped, and no core process runs.
boost::asio::awaitable<base::Status> check_sidecar_handoff();

}  // namespace tarnwick_service_ipc::execution
