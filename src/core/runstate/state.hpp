// The run state: how the core runs and whether the service can be used. One store per
// application; every change is published to the interface as a RunStateView.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace draft {
class Notify;
}

namespace core::manager {

enum class RunningMode : std::uint8_t { Service = 0, Sidecar = 1, NotRunning = 2 };
std::string_view to_text(RunningMode mode);

}  // namespace core::manager

namespace core::runstate {

using core::manager::RunningMode;

enum class ServiceHealthKind : std::uint8_t {
    Unknown,
    Ready,
    NotInstalled,
    VersionMismatch,
    Unavailable
};

struct ServiceHealth {
    ServiceHealthKind kind = ServiceHealthKind::Unknown;
    std::string reason;  // only for Unavailable
    bool operator==(const ServiceHealth&) const = default;
};
std::string debug_text(const ServiceHealth& health);
std::string_view to_json_name(ServiceHealthKind kind);

enum class PendingAction : std::uint8_t { Install, Uninstall, Reinstall, ForceReinstall };
std::string_view to_json_name(PendingAction action);
// The action's name as the debug log writes it ("ForceReinstall").
std::string_view debug_name(PendingAction action);

struct StoredService {
    ServiceHealth health;
    std::optional<PendingAction> pending;
    bool sidecar_allowed = false;
};
std::string debug_text(const StoredService& s);

struct RunStateSnapshot {
    ServiceHealth service;
    bool sidecar_allowed = false;
    bool is_admin = false;
    bool op_in_flight = false;
    RunningMode mode = RunningMode::NotRunning;
    std::optional<PendingAction> pending_action;
    // The core executable may open a TUN device itself (its file capabilities allow it).
    bool core_net_admin = false;
};

// Whether service mode can carry the core now. Stands for the service's own status query.
bool service_usable(const RunStateSnapshot& s);
// Whether the core can run TUN: elevated, a capable core executable, or a usable service.
bool tun_capable(const RunStateSnapshot& s);

// The interface's view, keys in their fixed order.
nlohmann::ordered_json to_view(const RunStateSnapshot& s);

// The readiness of the service on which the core manager and service mode decide.
enum class ServiceReadinessKind : std::uint8_t {
    Checking,
    Ready,
    NotInstalled,
    NeedsReinstall,
    InstallRequired,
    UninstallRequired,
    ReinstallRequired,
    ForceReinstallRequired,
    SidecarAllowed,
    Unavailable,
};
struct ServiceReadiness {
    ServiceReadinessKind kind = ServiceReadinessKind::Checking;
    std::string reason;  // Unavailable
};
std::string debug_text(const ServiceReadiness& e);

class RunState;

// Ends a service operation when dropped: clears the flag, wakes the waiters, publishes.
class ServiceOperationGuard {
  public:
    ServiceOperationGuard() = default;
    ServiceOperationGuard(ServiceOperationGuard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)) {}
    ServiceOperationGuard& operator=(ServiceOperationGuard&&) = delete;
    ~ServiceOperationGuard();

  private:
    friend class RunState;
    explicit ServiceOperationGuard(RunState* owner) : owner_(owner) {}
    RunState* owner_ = nullptr;
};

// Where a changed run state goes: the TUN check, the interface (with the mode text of the
// diagnostic export), and the administrator flag the view shows. The application installs
// the real ones.
class Publisher {
  public:
    virtual ~Publisher() = default;
    virtual void tun_check() = 0;
    virtual void to_interface(std::string_view mode_text, const nlohmann::ordered_json& view) = 0;
    // nullopt while the application handle is missing.
    virtual std::optional<bool> is_admin() = 0;
    // Whether the core executable's file capabilities let it open a TUN device.
    virtual bool core_net_admin() = 0;
    // The selected core's name, which the service must have approved.
    virtual std::string core_name() = 0;
    // Redraws the tray, which shows what the service's state allows.
    virtual boost::asio::awaitable<base::Status> refresh_tray() = 0;
};

// The store: one per application, publishing every change through its publisher.
class RunState {
  public:
    explicit RunState(Publisher& publisher) noexcept : publisher_(publisher) {}
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    RunStateSnapshot snapshot();
    void store_running_mode(RunningMode mode);
    RunningMode running_mode();
    // Mirrors "mode is not NotRunning" for readers that take no snapshot.
    bool core_running();
    void set_core_running(bool running);

    void update_service_state(ServiceHealth health);
    bool set_pending_action(PendingAction action);
    base::Result<ServiceOperationGuard> begin_service_operation();
    void apply_service_event(const ServiceReadiness& event);
    base::Status allow_sidecar();
    bool clear_sidecar_allowed();
    base::Status require_install_if_missing();
    // The Sidecar fallback's step: health Unavailable with the reason and the Sidecar allowed,
    // unless a service operation runs or an action is pending.
    base::Status record_fallback(std::string reason);
    // The service decision state of the stored run state (no probe).
    ServiceReadiness read_service_state();
    std::uint64_t sequence();
    // A new ticket for a reading that runs without the lock (the sequence after counting it).
    std::uint64_t take_ticket();
    // Stores a health read under `ticket` unless another writer came since; the health in force
    // afterwards. `stale` tells whether the reading was dropped.
    ServiceHealth apply_reading(std::uint64_t ticket, ServiceHealth computed,
                                bool* stale = nullptr);
    // After a failed privileged action: the Sidecar choice made before it is taken again,
    // unless it is back already or the service is ready. True when it was restored.
    bool restore_sidecar_choice();

    // Waits while a service operation is in flight.
    boost::asio::awaitable<void> wait_service_operation_end();

    // Sends a snapshot to the publisher.
    void publish(const RunStateSnapshot& s);
    // The selected core's name, as the publisher knows it.
    std::string core_name() { return publisher_.core_name(); }
    // After a service operation, through the publisher.
    boost::asio::awaitable<base::Status> refresh_tray() { return publisher_.refresh_tray(); }

  private:
    friend class ServiceOperationGuard;
    void end_service_operation();
    void wake_waiters();
    void publish_now();

    Publisher& publisher_;
    std::mutex mutex_;
    StoredService service_;
    std::uint64_t sequence_ = 0;
    std::atomic<RunningMode> mode_{RunningMode::NotRunning};
    std::atomic<bool> op_in_flight_{false};
    std::atomic<bool> core_running_{false};
    // Waiters for the end of a service operation; each gets its own wake-up.
    std::mutex waiters_mutex_;
    std::vector<std::shared_ptr<draft::Notify>> waiters_;
};

}  // namespace core::runstate
