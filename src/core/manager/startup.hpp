// What the start-up sequence asks of the core manager: one attempt of the core start that
// falls back to another mixed port when the configured one is taken.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/manager/record.hpp"

namespace core::manager {

inline constexpr unsigned kPortFallbackAttempts = 3;

struct StartAttempt {
    enum class Kind { Success, Retry, Abort };
    Kind kind = Kind::Success;
    bool core_running = false;         // Success
    std::optional<base::Error> error;  // Retry, Abort
};

// Attempt `attempt` (from 0) of the core start at launch.
boost::asio::awaitable<StartAttempt> start_core_with_port_fallback(CoreManager& m,
                                                                   unsigned attempt);

}  // namespace core::manager
