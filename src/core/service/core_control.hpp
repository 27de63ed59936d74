// The core as the service runs it for us: starting it (with the owner session the service
// grants), staging a new runtime beside it, stopping it, and the system proxy the service
// writes while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/service/session.hpp"
#include "platform/process_sidecar.hpp"
#include "service_ipc/records.hpp"

namespace config::config {
class Config;
}
namespace core::manager {
class CoreManager;
}  // namespace core::manager

namespace core::service {

// A start the service answered with a non-zero code.
struct ServiceStartRefusal {
    std::uint16_t code = 0;
    std::string core_path;
    std::string message;
    // "failed to start Service core at {path} (code {code}): {message}"
    std::string text() const;
    // `ServiceStartRefusal { code: 1003, core_path: "...", message: "..." }`
    std::string debug_text() const;
};

enum class StartVerdict { Retry, Stop };
// The verdict travels on the attempt's error as a tag.
struct AttemptVerdict {
    StartVerdict verdict = StartVerdict::Retry;
};

inline constexpr unsigned kStartAttempts = 5;
inline constexpr std::chrono::milliseconds kStartPause{300};

boost::asio::awaitable<base::Status> start_with_existing_service(manager::CoreManager& m,
                                                                 std::filesystem::path runtime);
// One attempt; its error carries an AttemptVerdict.
boost::asio::awaitable<base::Status> service_start_attempt(manager::CoreManager& m,
                                                           std::filesystem::path runtime,
                                                           unsigned attempt, unsigned total);
// Up to five attempts, 300 ms apart; a stop verdict ends them at once.
boost::asio::awaitable<base::Status> start_core_through_service(manager::CoreManager& m,
                                                                std::filesystem::path runtime);
// The capabilities the service's protocol version offers; all off when it cannot be read.
boost::asio::awaitable<ServiceCapabilities> probe_service_capabilities();

struct Staged {
    std::string config_path;
};
struct RestartRequired {
    tarnwick_service_ipc::StageRejection reason;
};
struct Denied {
    std::string message;
};
struct Refused {
    std::string message;
};
struct NoAnswer {
    std::string message;
};
using StageAnswer = std::variant<Staged, RestartRequired, Denied, Refused, NoAnswer>;

// The core that `config`'s settings name is looked up in `core_dir`.
boost::asio::awaitable<StageAnswer> stage_runtime_by_service(::config::config::Config& config,
                                                             platform::sidecar::SearchDir core_dir,
                                                             std::filesystem::path runtime);

boost::asio::awaitable<base::Status> stop_core_by_service(manager::CoreManager& m);

boost::asio::awaitable<base::Result<tarnwick_service_ipc::ProxyApplyOutcome>> send_system_proxy(
    const tarnwick_service_ipc::SystemProxyMode& request,
    const std::optional<OwnerSession>& session);
boost::asio::awaitable<base::Result<tarnwick_service_ipc::ProxyApplyOutcome>>
set_system_proxy_by_service(const tarnwick_service_ipc::SystemProxyMode& request);

// Hands the log-file limits (size in KiB) to the service's own log writer, under the owner
// session; a failure is only logged.
boost::asio::awaitable<void> send_log_writer_config(std::uint64_t max_size_kib,
                                                    std::uint64_t max_count);

// The service core's log as the service holds it now, written over `target` (created 0600);
// a displaced owner session runs the owner-loss recovery.
boost::asio::awaitable<base::Status> fetch_core_log_snapshot(manager::CoreManager& m,
                                                             std::filesystem::path target);

// The controller socket of the core the service runs for this user.
std::string service_core_socket();

}  // namespace core::service
