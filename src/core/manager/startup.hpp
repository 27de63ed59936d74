// What the start-up sequence asks of the core manager: one attempt of the core start that
// falls back to another mixed port when the configured one is taken, and the start
// failure kept while no core runs.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace core::manager {

inline constexpr unsigned kPortFallbackAttempts = 3;

struct StartAttempt {
    enum class Kind { Success, Retry, Abort };
    Kind kind = Kind::Success;
    bool core_running = false;         // Success
    std::optional<base::Error> error;  // Retry, Abort
};

// Attempt `attempt` (from 0) of the core start at launch.
boost::asio::awaitable<StartAttempt> start_core_with_port_fallback(unsigned attempt);

// Kept only while no core runs; a later value replaces an earlier one. The failure also
// fills the manager's failure slot (StartFailed) that the interface reads.
void set_pending_start_when_idle(std::string failure);
std::optional<std::string> pending_start();
void clear_pending_start();

}  // namespace core::manager
