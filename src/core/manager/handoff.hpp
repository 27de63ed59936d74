// While a Sidecar runs in TUN mode only because the service was not ready: a bounded
// watch that moves the core to the service once it is.
#pragma once

#include <atomic>
#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace core::manager::lifecycle {

enum class HandoffOutcome { NotYet, Finished, Failed };
inline constexpr std::chrono::seconds kHandoffWindow{120};
inline constexpr std::chrono::seconds kHandoffPause{2};
inline constexpr unsigned kHandoffAttempts = 61;

std::atomic<bool>& handoff_watch();
boost::asio::awaitable<HandoffOutcome> try_handoff_sidecar_to_service(
    std::chrono::steady_clock::time_point watch_start);
boost::asio::awaitable<HandoffOutcome> handoff_body();
boost::asio::awaitable<void> handoff_watcher();

}  // namespace core::manager::lifecycle
