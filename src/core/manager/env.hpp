// What the core manager takes from neighbours that are built elsewhere: the settings it
// reads, the runtime file, the application's exiting flag and administrator flag, the
// core-API state, the interface events, the service road and the cross-process core
// execution lock. The application installs the real ones; tests install their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/manager/stage.hpp"

namespace dravlin::mihomo {
class Mihomo;
}

namespace core::manager {

namespace fs = std::filesystem;

// The members of the latest settings that the manager reads.
struct CoreSettings {
    std::optional<std::string> ruruv_core;
    std::optional<bool> enable_tun_mode;
};

inline constexpr std::string_view kDefaultCore = "pelmar-mihomo";
inline constexpr std::string_view kAlphaCore = "pelmar-mihomo-alpha";

// Held while a Sidecar owns core execution; dropping it lets others in.
class ExecutionLock {
public:
    virtual ~ExecutionLock() = default;
};

class CoreExecution {
public:
    virtual ~CoreExecution() = default;
    // Succeeds when a Sidecar may start now.
    virtual boost::asio::awaitable<base::Status> check_sidecar_handoff() = 0;
    virtual base::Result<std::unique_ptr<ExecutionLock>> acquire_core_execution_lock() = 0;
};

struct Env {
    std::function<CoreSettings()> settings;
    std::function<bool()> is_exiting;
    // The runtime file's text with its header; fails when nothing was generated.
    std::function<boost::asio::awaitable<base::Result<std::string>>()> serialize_runtime;
    // Writes the runtime file and gives its path.
    std::function<boost::asio::awaitable<base::Result<fs::path>>(std::string)> write_runtime_file;
    std::shared_ptr<CoreExecution> execution;
    // The service road; unset until service mode exists.
    std::function<boost::asio::awaitable<base::Status>()> start_core_by_service;
    std::function<boost::asio::awaitable<base::Status>()> request_service_core_stop;
    std::function<void(std::string)> record_service_failure;
    // A frontend event without payload ("pelmar://pending-failures-changed").
    std::function<void(std::string_view)> emit_event;
    std::function<void()> queue_settings_refresh;
    std::function<std::string(std::string_view key)> translate;
    // The start-time wait for the service (attempts, pause); unset: no service to wait for.
    std::function<boost::asio::awaitable<void>()> wait_service_ready;

    // Configuration side of the core change and the Sidecar continuation.
    // Stores the core name in the settings, commits them and saves the settings file.
    std::function<base::Status(std::string)> store_core_name;
    // The configuration update that regenerates, validates and applies the runtime.
    std::function<boost::asio::awaitable<base::Status>()> update_config;
    // The process-wide configuration-change lock; the guard releases it when dropped.
    std::function<boost::asio::awaitable<std::shared_ptr<void>>()> lock_config_change;
    // Regenerates the runtime configuration as the runtime record's pending draft.
    std::function<boost::asio::awaitable<base::Status>()> generate_runtime;
    std::function<void()> commit_runtime_draft;
    std::function<boost::asio::awaitable<base::Status>()> disable_tun_and_save;

    // Service road of a configuration apply. Whether a service-run core session exists
    // and whether the service offered runtime staging when it started it.
    std::function<std::pair<bool, bool>()> service_session;
    // One staging request for the runtime file at the path.
    std::function<boost::asio::awaitable<config::StageAttempt>(std::string)> stage_runtime_by_service;
    // The service starts its core with the runtime file at the path.
    std::function<boost::asio::awaitable<base::Status>(std::string)> start_core_by_service_with_config;
    // Waits (bounded) for a running restore of the proxy selections.
    std::function<boost::asio::awaitable<void>()> wait_for_selection_restore;
    // The service's view of this owner's core, for the mixed-port ownership check:
    // nothing when the reply held no status.
    struct ServiceCoreStatus {
        unsigned code = 0;
        bool is_active = false;
        std::optional<std::uint32_t> core_pid;
    };
    std::function<boost::asio::awaitable<base::Result<std::optional<ServiceCoreStatus>>>()> service_core_status;
};

// Unset members fall back to the defaults above (or to doing nothing).
void set_env(Env env);
const Env& env();

CoreSettings settings();
bool is_exiting();
// The configured core name: "pelmar-mihomo" when unset.
std::string core_name();

// The default execution lock: an exclusive file lock in the per-user socket directory.
std::shared_ptr<CoreExecution> file_lock_execution();

struct SidecarFailureSnapshot {
    std::uint64_t revision = 0;
    std::optional<std::string> detail;
};
SidecarFailureSnapshot sidecar_failure();
void set_sidecar_failure(std::string detail);
// Empties the detail; the revision moves and the event goes out only when one was set.
void clear_sidecar_failure();

}  // namespace core::manager
