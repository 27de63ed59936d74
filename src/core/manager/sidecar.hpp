// The Sidecar: the core as a child process. Its start, its output task, the wait for its
// exit and its termination, and the helpers around them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/manager/record.hpp"
#include "platform/process_sidecar.hpp"

namespace core::manager {

// The last lines a Sidecar wrote, kept apart from the core log, which its end clears.
class RecentOutput {
  public:
    void add(std::string_view bytes);
    // Oldest first; an unfinished last line included.
    std::vector<std::string> lines() const;
    // A Go panic's "panic: " lines, which its goroutine trace would push out of `lines`.
    std::optional<std::string> panic() const;

  private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::string partial_;
    std::optional<std::string> panic_;
    bool in_panic_ = false;
};
inline constexpr std::size_t kRecentOutputLines = 10;

// Marks a start that failed because the core's controller never answered.
struct CoreUnreachable {};
base::Error sidecar_unreachable_error(std::uint32_t pid, std::string_view socket,
                                      const base::Error& probe,
                                      const std::vector<std::string>& output);
// A refusal because a core executable still runs gets the translated explanation in front.
base::Error explain_second_core_refusal(base::Error error);
// The runtime text with TUN switched off: a Sidecar without administrator rights cannot
// open a TUN device.
base::Result<std::string> sidecar_tun_config(std::string_view runtime_text);
// Ties the child's process group to a handle that kills it when released.
base::Result<std::shared_ptr<JobHandle>> assign_job_object(
    std::shared_ptr<platform::sidecar::Child> child);
base::Error sidecar_command_error(std::string_view core, const base::Error& launcher_error);
base::Error sidecar_start_error(std::string_view core, std::string_view config,
                                std::string_view data_dir, const base::Error& launcher_error);

}  // namespace core::manager

namespace core::manager::state {

inline constexpr unsigned kReadinessAttempts = 30;
inline constexpr std::chrono::milliseconds kReadinessPause{100};
inline constexpr std::chrono::milliseconds kReadinessProbeLimit{400};
// A core reads its whole configuration (and may fetch missing geo databases) before it opens
// its controller, which takes as long as the machine and the network need: the probes start
// once its socket is there. This limit only ends a core that hangs before that.
inline constexpr std::chrono::seconds kControllerOpenLimit{30};
// How often the wait looks for the socket: a core that opens it at once is not kept
// waiting for a whole readiness pause.
inline constexpr std::chrono::milliseconds kControllerLookPause{5};
inline constexpr std::chrono::seconds kSidecarExitWait{5};
// How long a core has to shut down on SIGTERM (undoing its routes and rules) before SIGKILL;
// the same when the application itself ends or dies.
inline constexpr std::chrono::seconds kSidecarStopGrace = platform::sidecar::kExitGrace;

// Given no runtime text, a start runs the runtime record's.
boost::asio::awaitable<base::Status> start_core_by_sidecar(
    CoreManager& m, std::optional<std::string> runtime_text = std::nullopt);
boost::asio::awaitable<base::Status> start_core_by_service(
    CoreManager& m, std::optional<std::string> runtime_text = std::nullopt);
boost::asio::awaitable<base::Status> wait_sidecar_exit(CoreManager& m);
boost::asio::awaitable<base::Status> terminate_sidecar(CoreManager& m);
// SIGTERM to the child's group, a wait of kSidecarStopGrace for its output task to end, then
// SIGKILL when it is still there.
boost::asio::awaitable<base::Status> stop_sidecar_child(
    std::shared_ptr<platform::sidecar::Child> child, std::shared_ptr<TaskHandle> output);
// One readiness probe (attempt i of n): GET /version within its own time limit.
boost::asio::awaitable<base::Status> probe_mihomo_readiness(dravlin::mihomo::Mihomo& client,
                                                            unsigned i, unsigned n);

}  // namespace core::manager::state
