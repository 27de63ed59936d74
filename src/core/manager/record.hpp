// The core manager: the neighbours it is built with and all of its state (running mode
// transitions, the run generation, the reason why no core runs, the Sidecar's child, Job
// Object and output task, the life-cycle lock, the configuration-update flag and its
// debounce, the follow-ups, the watches and the notices for the interface). The
// application owns the one production instance; tests build their own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/async_mutex.hpp"
#include "base/error.hpp"
#include "base/wait_queue.hpp"
#include "core/manager/env.hpp"
#include "core/manager/restore_marks.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "core/service/notices.hpp"
#include "core/validate.hpp"
#include "draft/notify.hpp"
#include "platform/process_sidecar.hpp"

namespace base {
class Runtime;
}
namespace generate {
class Chain;
}
namespace core::notify::handle {
class Handle;
}
namespace dravlin::mihomo {
class Mihomo;
}
namespace core::port {
class PortFallback;
}

namespace core::manager {

// What holds the configuration-update flag, as a save waiting behind it is told: the
// configuration regenerated and applied, the core started, restarted or stopped, or a
// settings change.
enum class UpdateKind : std::uint8_t { Config, Core, Settings };
std::string_view to_text(UpdateKind kind);

// The in-app notice of a save that waits behind a running update; its message is the
// running update's kind.
inline constexpr std::string_view kUpdateWaitingNotice = "config_update::waiting";
inline constexpr std::chrono::milliseconds kUpdateWaitShown{500};

struct CoreFailure {
    enum class Kind { StartFailed, ServiceCoreStopped };
    Kind kind = Kind::StartFailed;
    std::string detail;
    nlohmann::ordered_json to_json() const;
    bool operator==(const CoreFailure&) const = default;
};

// A process that a kept failure names, held by a pidfd so that a later process reusing its
// id is not taken for it.
class NamedProcess {
  public:
    explicit NamedProcess(int pid);
    int pid() const { return pid_; }
    ~NamedProcess();
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;
    // True once the process has ended (also when it had ended before it was named).
    bool ended() const;

  private:
    int pid_;
    int fd_ = -1;
    bool gone_ = false;
};

// Ends the Sidecar's process group when the last holder lets go: the Job Object's
// kill-on-close, on a process group. A core still running gets its SIGTERM first, so that
// it undoes its routes, and SIGKILL only once the grace has passed.
class JobHandle {
  public:
    explicit JobHandle(std::shared_ptr<platform::sidecar::Child> child)
        : child_(std::move(child)) {}
    ~JobHandle();
    JobHandle(const JobHandle&) = delete;
    JobHandle& operator=(const JobHandle&) = delete;

  private:
    std::shared_ptr<platform::sidecar::Child> child_;
};

// The join handle of the output task: finished normally, or ended with a failure.
class TaskHandle {
  public:
    void finish(std::optional<base::Error> failure = std::nullopt);
    bool done() const;
    // Completes when the task has finished; gives its failure, if any.
    boost::asio::awaitable<std::optional<base::Error>> join();

  private:
    mutable std::mutex mutex_;
    bool done_ = false;
    std::optional<base::Error> failure_;
    draft::Notify notify_;
};

class CoreManager {
  public:
    CoreManager(Configuration& configuration, ServiceRoad& service_road, CoreExecution& execution,
                proxy_control::SystemProxy& system_proxy, runstate::RunState& run_state,
                validate::Validator& validator, port::PortFallback& port, generate::Chain& chain,
                notify::handle::Handle& notice_handle, base::Runtime& runtime,
                std::shared_ptr<dravlin::mihomo::Mihomo> client);
    ~CoreManager();
    CoreManager(const CoreManager&) = delete;
    CoreManager& operator=(const CoreManager&) = delete;

    Configuration& configuration() const { return configuration_; }
    ::config::config::Config& config() const { return configuration_.config(); }
    ServiceRoad& service_road() const { return service_road_; }
    CoreExecution& execution() const { return execution_; }
    proxy_control::SystemProxy& system_proxy() const { return system_proxy_; }
    // How the core runs and whether the service can be used; the manager keeps the mode in it.
    runstate::RunState& run_state() const { return run_state_; }
    // The check every candidate runtime configuration passes before it is written.
    validate::Validator& validator() const { return validator_; }
    // The enhancement chain its configurations are generated with.
    generate::Chain& chain() const { return chain_; }
    // The session's mixed port fallback, which the generated runtimes follow.
    port::PortFallback& port() const { return port_; }
    // The page's events and the application's exiting flag, which holds back starts,
    // restarts and configuration updates.
    notify::handle::Handle& notice_handle() const { return notice_handle_; }
    // The runtime its background tasks (watches, follow-ups, syncs) are spawned on.
    base::Runtime& runtime() const { return runtime_; }
    // The client of the core's controller; a new core's socket path goes into it.
    const std::shared_ptr<dravlin::mihomo::Mihomo>& client() const { return client_; }
    // The members of the latest settings that the manager reads.
    CoreSettings settings() const;
    // The configured core name: "pelmar-mihomo" when unset.
    std::string core_name() const;

    void set_running_mode(RunningMode mode);
    void set_not_running();
    void record_core_failure(CoreFailure failure);
    std::optional<CoreFailure> core_failure() const;

    void store_sidecar_child(std::shared_ptr<platform::sidecar::Child> child);
    std::shared_ptr<platform::sidecar::Child> take_sidecar_child();
    // Takes the child only when it is `expected` (the exit of the recorded Sidecar).
    bool take_sidecar_child_if(const std::shared_ptr<platform::sidecar::Child>& expected);
    void set_job_handle(std::shared_ptr<JobHandle> handle);
    bool has_job_handle() const { return job_.load() != nullptr; }

    bool debounce_config_update();
    void record_update_instant();

    std::uint64_t generation() const { return generation_.load(); }
    // A start: g -> (g | 1) + 2; returns the new value.
    std::uint64_t advance_start_generation();
    // When the generation still is `g`, g -> (g & ~1) + 2.
    bool retire_generation(std::uint64_t g);

    // Single flight of configuration updates, restarts and continuations.
    bool try_claim_update(UpdateKind kind = UpdateKind::Config) {
        if (update_flag_.exchange(true)) return false;
        update_kind_.store(kind);
        return true;
    }
    // What the holder of the flag does (meaningful while it is claimed).
    UpdateKind running_update() const { return update_kind_.load(); }
    void release_config_update();
    bool update_claimed() const { return update_flag_.load(); }
    // Completes once the flag is free (at once when it is); another caller may have taken
    // it again by the time the waiter runs.
    boost::asio::awaitable<void> update_released();

    base::AsyncMutex& lifecycle_lock() { return lifecycle_; }
    // Held by whole operations on the core's surroundings (the backup restore's system
    // proxy step); taken after the configuration-change lock.
    base::AsyncMutex& operation_lock() { return operation_; }
    base::AsyncMutex& output_slot_mutex() { return output_mutex_; }
    // Guarded by output_slot_mutex().
    std::shared_ptr<TaskHandle>& output_task() { return output_task_; }

    // Why the last Sidecar start failed, for the interface.
    SidecarFailureSnapshot sidecar_failure() const;
    void set_sidecar_failure(std::string detail);
    // Empties the detail; the revision moves and the event goes out only when one was set.
    void clear_sidecar_failure();

    // Waits (bounded) until no follow-up is running; false when the limit passed first. The
    // application's stop calls it while the runtime still runs them.
    bool wait_follow_ups(std::chrono::milliseconds limit);

    // Logs how an apply road reached the core ("reloaded", "restarted", "staged",
    // "replaced"); diagnostics.
    void record_outcome(std::string_view outcome);

    // The start failure kept while no core runs, in the failure slot (StartFailed) that the
    // interface reads; a later value replaces an earlier one.
    void set_pending_start_when_idle(std::string failure);

    // The watch on a core process that refused a start; null when none runs.
    // Kept for tests: only it tells one watch from two, and its join is the watch's end.
    std::shared_ptr<TaskHandle> refusing_core_watch() const;
    // The process the latest start refusal named: a kept failure (the start failure, the
    // Sidecar's) that names it stops being current once it has ended, so a window made
    // later does not show it.
    void note_refusing_process(int pid);
    // False when a watch runs already.
    bool begin_refusing_core_watch(std::shared_ptr<TaskHandle> handle);
    void end_refusing_core_watch(const std::shared_ptr<TaskHandle>& handle);

    // Whether the watch for a hand-off from the Sidecar to the service runs.
    std::atomic<bool>& handoff_watch() { return handoff_watch_; }
    service::ServiceNotices& notices() { return notices_; }
    // One owner monitor acts at a time: the one of this generation.
    std::atomic<std::uint64_t>& owner_monitor_generation() { return owner_monitor_generation_; }
    // Moves on each request to the service to start or stop our core and on each recovery
    // from a lost ownership: a service core asked for before and after differs.
    std::atomic<std::uint64_t>& owner_generation() { return owner_generation_; }
    // Whether a provider-cache sync is waiting to start, and the lock its runs take.
    std::atomic<bool>& provider_sync_scheduled() { return provider_sync_scheduled_; }
    base::AsyncMutex& provider_sync_lock() { return provider_sync_lock_; }
    // The tasks whose core starts leave the selection restore to them.
    RestoreMarks& restore_marks() { return restore_marks_; }

    // False once the manager has gone: a background task that outlives it (a watch asleep
    // for minutes) ends at its next wake-up without touching it.
    std::shared_ptr<const std::atomic<bool>> alive() const { return alive_; }

  private:
    // Follow-ups started and not finished yet; shared with the follow-ups themselves, which
    // may outlive the manager.
    struct FollowUps {
        std::mutex mutex;
        std::condition_variable done;
        int running = 0;
    };
    bool names_refuser(const std::string& detail) const;
    static boost::asio::awaitable<void> refresh_dns_settings_task(
        ::config::config::Config& config, std::shared_ptr<FollowUps> follow_ups);

    Configuration& configuration_;
    ServiceRoad& service_road_;
    CoreExecution& execution_;
    proxy_control::SystemProxy& system_proxy_;
    runstate::RunState& run_state_;
    validate::Validator& validator_;
    port::PortFallback& port_;
    generate::Chain& chain_;
    notify::handle::Handle& notice_handle_;
    base::Runtime& runtime_;
    const std::shared_ptr<dravlin::mihomo::Mihomo> client_;
    std::atomic<std::shared_ptr<platform::sidecar::Child>> child_;
    std::atomic<std::shared_ptr<std::chrono::steady_clock::time_point>> last_update_;
    std::atomic<std::shared_ptr<JobHandle>> job_;
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex failure_mutex_;
    std::optional<CoreFailure> failure_;
    std::shared_ptr<const NamedProcess> refusing_process_;
    // The process failure_ names, if any.
    std::shared_ptr<const NamedProcess> failure_process_;
    base::AsyncMutex output_mutex_;
    std::shared_ptr<TaskHandle> output_task_;
    base::AsyncMutex lifecycle_;
    base::AsyncMutex operation_;
    std::atomic<bool> update_flag_{false};
    std::atomic<UpdateKind> update_kind_{UpdateKind::Config};
    base::WaitQueue update_waiters_;
    mutable std::mutex sidecar_failure_mutex_;
    SidecarFailureSnapshot sidecar_failure_;
    std::shared_ptr<const NamedProcess> sidecar_failure_process_;
    std::shared_ptr<FollowUps> follow_ups_ = std::make_shared<FollowUps>();
    mutable std::mutex watch_mutex_;
    std::shared_ptr<TaskHandle> watch_;
    std::atomic<bool> handoff_watch_{false};
    service::ServiceNotices notices_;
    std::atomic<std::uint64_t> owner_monitor_generation_{0};
    std::atomic<std::uint64_t> owner_generation_{0};
    std::atomic<bool> provider_sync_scheduled_{false};
    base::AsyncMutex provider_sync_lock_;
    RestoreMarks restore_marks_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// An update flag claimed by the holder; released on every way out.
class ConfigUpdateGuard {
  public:
    static std::optional<ConfigUpdateGuard> claim(CoreManager& m,
                                                  UpdateKind kind = UpdateKind::Config);
    // Waits for a running update to end, then claims; nothing once `limit` has passed. A
    // wait longer than kUpdateWaitShown is announced to the interface with the running
    // update's kind (kUpdateWaitingNotice), so a save that waits does not look hung.
    static boost::asio::awaitable<std::optional<ConfigUpdateGuard>> claim_within(
        CoreManager& m, std::chrono::nanoseconds limit, UpdateKind kind = UpdateKind::Config);
    ConfigUpdateGuard(ConfigUpdateGuard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    ~ConfigUpdateGuard() {
        if (m_ != nullptr) m_->release_config_update();
    }

  private:
    explicit ConfigUpdateGuard(CoreManager* m) : m_(m) {}
    CoreManager* m_;
};

// Whether a failed runtime apply still commits: only when a newer run has started since
// `generation` was read.
bool commit_after_apply(bool was_running, std::uint64_t generation, bool failed,
                        std::uint64_t current);

}  // namespace core::manager
