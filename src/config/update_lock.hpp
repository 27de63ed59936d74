// The configuration-change lock for a caller whose wait for it has a bound.
#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.hpp"

namespace config::config {

// Nothing when another operation still holds the lock once `limit` has passed.
boost::asio::awaitable<std::optional<base::AsyncMutex::Guard>> lock_update_within(
    std::chrono::nanoseconds limit);

}  // namespace config::config
