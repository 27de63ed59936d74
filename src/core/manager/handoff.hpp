// While a Sidecar runs in TUN mode only because the service was not ready: a bounded
// watch that moves the core to the service once it is.
#pragma once

#include <atomic>
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "core/manager/record.hpp"

namespace core::manager::lifecycle {

enum class HandoffOutcome { NotYet, Finished, Failed };
inline constexpr std::chrono::seconds kHandoffWindow{120};
inline constexpr std::chrono::seconds kHandoffPause{2};
inline constexpr unsigned kHandoffAttempts = 61;

boost::asio::awaitable<HandoffOutcome> try_handoff_sidecar_to_service(
    CoreManager& m, std::chrono::steady_clock::time_point watch_start);
boost::asio::awaitable<HandoffOutcome> handoff_body(CoreManager& m);
boost::asio::awaitable<void> handoff_watcher(CoreManager& m);

}  // namespace core::manager::lifecycle
