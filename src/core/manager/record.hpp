// The core manager's one process-wide record: running mode transitions, the run
// generation, the reason why no core runs, the Sidecar's child, Job Object and output
// task, the life-cycle lock, the configuration-update flag and its debounce.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/async_mutex.hpp"
#include "base/error.hpp"
#include "core/runstate/state.hpp"
#include "draft/notify.hpp"
#include "platform/process_sidecar.hpp"

namespace core::manager {

struct CoreFailure {
    enum class Kind { StartFailed, ServiceCoreStopped };
    Kind kind = Kind::StartFailed;
    std::string detail;
    nlohmann::ordered_json to_json() const;
    bool operator==(const CoreFailure&) const = default;
};

// Kills everything in the Sidecar's process group when the last holder lets go: the Job
// Object's kill-on-close, on a process group.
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
    static CoreManager& global();

    void set_running_mode(RunningMode mode);
    void set_not_running();
    void record_core_failure(CoreFailure failure);
    std::optional<CoreFailure> core_failure() const;

    void store_sidecar_child(std::shared_ptr<platform::sidecar::Child> child);
    std::shared_ptr<platform::sidecar::Child> take_sidecar_child();
    // Takes the child only when it is `expected` (the exit of the recorded Sidecar).
    bool take_sidecar_child_if(const std::shared_ptr<platform::sidecar::Child>& expected);
    std::optional<std::uint32_t> sidecar_pid() const;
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
    bool try_claim_update() { return !update_flag_.exchange(true); }
    void release_config_update();
    bool update_claimed() const { return update_flag_.load(); }

    base::AsyncMutex& lifecycle_lock() { return lifecycle_; }
    // Held by whole operations on the core's surroundings (the backup restore's system
    // proxy step); taken after the configuration-change lock.
    base::AsyncMutex& operation_lock() { return operation_; }
    base::AsyncMutex& output_slot_mutex() { return output_mutex_; }
    // Guarded by output_slot_mutex().
    std::shared_ptr<TaskHandle>& output_task() { return output_task_; }

    // Back to the initial values (tests).
    void reset_for_tests();

  private:
    std::atomic<std::shared_ptr<platform::sidecar::Child>> child_;
    std::atomic<std::shared_ptr<std::chrono::steady_clock::time_point>> last_update_;
    std::atomic<std::shared_ptr<JobHandle>> job_;
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex failure_mutex_;
    std::optional<CoreFailure> failure_;
    base::AsyncMutex output_mutex_;
    std::shared_ptr<TaskHandle> output_task_;
    base::AsyncMutex lifecycle_;
    base::AsyncMutex operation_;
    std::atomic<bool> update_flag_{false};
};

// An update flag claimed by the holder; released on every way out.
class ConfigUpdateGuard {
  public:
    static std::optional<ConfigUpdateGuard> claim(CoreManager& m);
    ConfigUpdateGuard(ConfigUpdateGuard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    ~ConfigUpdateGuard() {
        if (m_ != nullptr) m_->release_config_update();
    }

  private:
    explicit ConfigUpdateGuard(CoreManager* m) : m_(m) {}
    CoreManager* m_;
};

// The follow-up of every released update: the DNS override choices reconciled with the
// configuration the core runs; a failure is only logged.
boost::asio::awaitable<void> refresh_dns_settings_task();
// Waits (bounded) until no follow-up is running; false when the limit passed first.
bool wait_follow_ups(std::chrono::milliseconds limit);

// Whether a failed runtime apply still commits: only when a newer run has started since
// `generation` was read.
bool commit_after_apply(bool was_running, std::uint64_t generation, bool failed,
                        std::uint64_t current);

}  // namespace core::manager
