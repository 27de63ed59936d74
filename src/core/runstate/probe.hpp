// Whether the service can run the core for this user, recorded as the run state's service
// health: the registry's view of the service, its protocol version, and whether it has
// approved the selected core. On top: one readiness probe, a bounded wait, a full refresh
// that also sees a missing service, and the run state read after any service operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/runstate/state.hpp"
#include "service_ipc/records.hpp"

namespace core::runstate::env {

// Registered (true), not registered (false), or why the registry could not be read.
base::Result<bool> service_registered();
// Nothing to report while the service runs or is about to; otherwise why it cannot serve.
base::Result<std::optional<std::string>> query_service_status();

// The two queries as blocking-pool tasks.
boost::asio::awaitable<base::Result<bool>> registration_query_task();
boost::asio::awaitable<base::Result<std::optional<std::string>>> status_query_task();

}  // namespace core::runstate::env

namespace core::runstate {

struct ServiceProbeReport {
    std::uint16_t code = 0;
    std::string message;
    std::optional<tarnwick_service_ipc::ProtocolInfo> protocol;
    std::optional<tarnwick_service_ipc::CoreAvailability> core;
};

struct Compatible {};
struct Mismatch {
    std::string text;
};
struct CoreProblem {
    std::string text;
};
using CompatibilityVerdict = std::variant<Compatible, Mismatch, CoreProblem>;

CompatibilityVerdict service_version_mismatch_text(const ServiceProbeReport& report);

// Asks the registry, then the service's version and, for a usable protocol, whether the
// selected core (`core`) is approved. Does not touch the run state.
boost::asio::awaitable<base::Result<ServiceProbeReport>> probe_service_status(std::string core);
// Records the verdict (Ready, VersionMismatch or Unavailable) and gives a snapshot, or the
// verdict's text as the error.
base::Result<RunStateSnapshot> apply_compatibility_check(RunState& state,
                                                         const ServiceProbeReport& report);
// One probe and its verdict; a probe that got no answer leaves the run state alone.
boost::asio::awaitable<base::Result<RunStateSnapshot>> probe_service_ready(RunState& state);
// Probes until the service answers: an unanswered probe is repeated after `delay`, a
// verdict against the service ends the wait at once.
struct WaitFailure {
    bool rejected = false;  // the service answered and failed the check
    base::Error error;
};
boost::asio::awaitable<std::expected<RunStateSnapshot, WaitFailure>> wait_service_ready(
    RunState& state, unsigned attempts, std::chrono::milliseconds delay);
// Registration, status and version read again and stored, unless another writer changed
// the run state meanwhile; the health in force afterwards.
boost::asio::awaitable<ServiceHealth> refresh_service_state(RunState& state);
// The run state, once no service operation is in flight.
boost::asio::awaitable<RunStateSnapshot> current_state(RunState& state);

}  // namespace core::runstate
