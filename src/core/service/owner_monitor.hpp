// Watching that the core the service runs is still ours: one monitor acts at a time,
// named by a process-wide generation; when the owner is lost the local proxy state is
// cleared, the owner session dropped and the core marked not running.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service_ipc/records.hpp"

namespace core::manager {
class CoreManager;
}  // namespace core::manager

namespace core::service {

enum class OwnerLossReason { Displaced, SameOwnerFailure, TransportFailure };
std::string_view to_text(OwnerLossReason reason);

inline constexpr std::chrono::seconds kOwnerMonitorPeriod{5};
inline constexpr unsigned kUnavailableThreshold = 3;
inline constexpr unsigned kNoCoreThreshold = 3;

// Spawns a new monitor; any older one ends at its next wake-up.
void start_owner_monitor(manager::CoreManager& m);
boost::asio::awaitable<void> owner_monitor(manager::CoreManager& m, std::uint64_t generation);

boost::asio::awaitable<void> recover_after_owner_loss(
    manager::CoreManager& m, std::uint64_t generation,
    std::optional<tarnwick_service_ipc::ServiceStatusSnapshot> last, OwnerLossReason reason);
// For callers that already hold the core manager's lifecycle lock.
boost::asio::awaitable<void> recover_after_owner_loss_while_locked(manager::CoreManager& m,
                                                                   OwnerLossReason reason);

}  // namespace core::service
