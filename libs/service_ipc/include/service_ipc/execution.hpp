// One core per user: the core execution lock that a Sidecar start takes in a directory of
// its own user, which the service takes too for the user it starts a core for (with the
// machine-wide lock of the one service core, which only the service can open), the task
// that keeps it for the life of a core, and the check that must pass before a Sidecar
// takes over from the service.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "service_ipc/places.hpp"

namespace tarnwick_service_ipc::execution {

inline constexpr std::string_view kLockFileName = "tarnwick-service.core-execution.lock";
inline constexpr std::string_view kServiceLockFileName = "tarnwick-service.service-core.lock";

// Below the account's home when there is no runtime directory: where the application keeps
// it while its home is in the usual place.
inline constexpr std::string_view kDefaultFallbackDir =
    ".local/share/org.tarnwick.desktop.tarnwickproxymanager/run";

// The directory of a user's core lock, private to that user (0700, owned by them), always in
// a place only that user (or root) can create: /run/user/<uid>/tarnwick when /run/user/<uid>
// is that user's; else, for the process's own user, the places' own fallback (the
// application's home); else kDefaultFallbackDir below the account's home; empty when the
// account has no home. The service finds the user's instances' directory by the uid. A
// test's coordination directory stands for the machine: each user's lies in its
// "tarnwick-<uid>".
std::string coordination_dir(const Places& places, uid_t uid);
std::string coordination_dir(const Places& places);
// The directory of the service core's lock: /run/tarnwick-service (root's), or the test's
// coordination directory.
std::string service_coordination_dir(const Places& places);

struct OwnerState;

// Holding it means holding the lock; dropping it releases the lock and returns once the
// lock-owner thread has let go.
class CoreExecutionLock {
  public:
    CoreExecutionLock(std::shared_ptr<OwnerState> state, std::thread owner);
    CoreExecutionLock(CoreExecutionLock&&) noexcept;
    CoreExecutionLock& operator=(CoreExecutionLock&&) noexcept;
    ~CoreExecutionLock();

  private:
    void release();
    std::shared_ptr<OwnerState> state_;
    std::thread owner_;
};

// Blocking. Takes this user's lock; refuses while another of this user's Sidecars or the
// service's core for this user holds it, or a core executable of this user still runs.
// A lock directory or file that is not this user's own (another owner, open to others, a
// link) is refused, never followed.
base::Result<CoreExecutionLock> acquire_core_execution_lock(const Places& places);
// The service's form: the one service core's lock, then the lock of the user it starts a
// core for (a file it creates there is that user's); the process check covers that user
// and the service's own account.
base::Result<CoreExecutionLock> acquire_core_execution_lock_for(const Places& places, uid_t owner);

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
base::Status process_check_task(const Places& places, bool installation_unknown);
// Success lets a Sidecar take over: the service is compatible and idle, or cannot answer
// and is stopped, and no core process runs.
boost::asio::awaitable<base::Status> check_sidecar_handoff(Places places);

}  // namespace tarnwick_service_ipc::execution
