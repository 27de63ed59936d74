// The configuration-change lock for a caller that must not queue behind it.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.hpp"

namespace config::config {

// Nothing when another operation holds the lock.
boost::asio::awaitable<std::optional<base::AsyncMutex::Guard>> try_lock_update();

}  // namespace config::config
