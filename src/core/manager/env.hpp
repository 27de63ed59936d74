// What the core manager takes from neighbours that are built elsewhere: the configuration
// side, the service road and the cross-process core execution lock. The application hands
// the real ones to the manager it builds; tests hand their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/runtime.hpp"
#include "core/manager/stage.hpp"
#include "platform/process_sidecar.hpp"

namespace config::config {
class Config;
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
// The core the settings name: kDefaultCore when unset.
inline std::string chosen_core(const CoreSettings& settings) {
    return settings.ruruv_core.value_or(std::string(kDefaultCore));
}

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

// The configuration side of the core's life: the settings the manager reads, the directory
// of the cores, the configuration-change lock, the commit of a start's runtime document and
// the configuration update a core change ends with. The configuration module and the update
// executor provide it; the runtime itself the manager generates, serialises and writes with
// generate::.
class Configuration {
  public:
    virtual ~Configuration() = default;
    // The object whose records the core runs and the runtime is generated from.
    virtual ::config::config::Config& config() = 0;
    virtual CoreSettings settings() = 0;
    // The directory the core executables are looked up in (read once, where it is built).
    virtual const platform::sidecar::SearchDir& core_dir() = 0;
    // The process-wide configuration-change lock; the guard releases it when dropped.
    virtual boost::asio::awaitable<std::shared_ptr<void>> lock_config_change() = 0;
    // Commits `next` as the runtime record, once a core started on it runs.
    virtual void commit_runtime(::config::runtime::IRuntime next) = 0;
    virtual boost::asio::awaitable<base::Status> disable_tun_and_save() = 0;
    // Stores the core name in the settings, commits them and saves the settings file.
    virtual boost::asio::awaitable<base::Status> store_core_name(std::string name) = 0;
    // The configuration update that regenerates, validates and applies the runtime.
    virtual boost::asio::awaitable<base::Status> update_config() = 0;
    // Waits (bounded) for a running restore of the proxy selections.
    virtual boost::asio::awaitable<void> wait_for_selection_restore() = 0;
};

// The service's view of this owner's core, for the mixed-port ownership check.
struct ServiceCoreStatus {
    unsigned code = 0;
    bool is_active = false;
    std::optional<std::uint32_t> core_pid;
};

// The road through the service: starting, stopping and staging the core it runs. Service
// mode provides it; without it every operation says the service is not available.
class ServiceRoad {
  public:
    virtual ~ServiceRoad() = default;
    // Starts the service's core on `runtime_text`, else on the runtime record's.
    virtual boost::asio::awaitable<base::Status> start_core_by_service(
        std::optional<std::string> runtime_text) = 0;
    virtual boost::asio::awaitable<base::Status> request_service_core_stop() = 0;
    // The start-time wait for the service (attempts, pause); returns at once without one.
    virtual boost::asio::awaitable<void> wait_service_ready() = 0;
    // Whether a service-run core session exists and whether the service offered runtime
    // staging when it started it.
    virtual std::pair<bool, bool> service_session() = 0;
    // One staging request for the runtime file at the path.
    virtual boost::asio::awaitable<config::StageAttempt> stage_runtime_by_service(
        std::string runtime_path) = 0;
    // The service starts its core with the runtime file at the path.
    virtual boost::asio::awaitable<base::Status> start_core_by_service_with_config(
        std::string runtime_path) = 0;
    // Nothing when the reply held no status.
    virtual boost::asio::awaitable<base::Result<std::optional<ServiceCoreStatus>>>
    service_core_status() = 0;
    // Brings the geo databases of the service's core directory into the app home before a
    // configuration check; nothing to do without the service.
    virtual boost::asio::awaitable<void> sync_geo_databases() = 0;
};

// The machine-wide lock and hand-off check of the service package.
class UserExecution final : public CoreExecution {
  public:
    boost::asio::awaitable<base::Status> check_sidecar_handoff() override;
    base::Result<std::unique_ptr<ExecutionLock>> acquire_core_execution_lock() override;
};

struct SidecarFailureSnapshot {
    std::uint64_t revision = 0;
    std::optional<std::string> detail;
};

}  // namespace core::manager
