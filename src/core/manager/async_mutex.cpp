// g++ 12 misreads the allocation of coroutine frames as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/manager/async_mutex.hpp"

#include <algorithm>

#include <boost/asio/use_awaitable.hpp>

namespace core::manager {

boost::asio::awaitable<AsyncMutex::Lock> AsyncMutex::lock() {
    std::shared_ptr<draft::Notify> n;
    {
        std::lock_guard g(mutex_);
        if (!locked_) {
            locked_ = true;
            co_return Lock(this);
        }
        n = std::make_shared<draft::Notify>();
        waiters_.push_back(n);
    }
    bool aborted = false;
    try {
        co_await n->async_wait(boost::asio::use_awaitable);
    } catch (...) {
        aborted = true;
    }
    if (aborted) {
        bool handed = false;
        {
            std::lock_guard g(mutex_);
            auto it = std::find(waiters_.begin(), waiters_.end(), n);
            if (it != waiters_.end()) {
                waiters_.erase(it);
            } else {
                handed = true;
            }
        }
        // Ownership reached us as the wait was cancelled: pass it on.
        if (handed) unlock();
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    co_return Lock(this);
}

void AsyncMutex::unlock() {
    std::shared_ptr<draft::Notify> next;
    {
        std::lock_guard g(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        next = waiters_.front();
        waiters_.pop_front();
    }
    next->notify_one();
}

}  // namespace core::manager
