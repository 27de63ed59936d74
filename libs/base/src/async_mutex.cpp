#include "base/async_mutex.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace base {

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    const bool taken = queue_.under_lock([this] { return !std::exchange(held_, true); });
    if (!taken) {
        co_await queue_.async_wait(
            [this] {
                // Free again by now: take it without queueing.
                return !std::exchange(held_, true);
            },
            boost::asio::use_awaitable);
    }
    co_return Guard(this);
}

void AsyncMutex::release() {
    // Ownership passes straight to the oldest waiter, so nobody can overtake it.
    queue_.wake_one([this] { held_ = false; });
}

}  // namespace base
