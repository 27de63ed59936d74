// g++ 12 misreads the allocation of coroutine frames as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "base/async_mutex.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base {

template <class Token>
auto AsyncMutex::async_acquire(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            auto ex = boost::asio::get_associated_executor(handler);
            // Resumed through the executor, never inside the releasing task's stack.
            Resume resume = [ex, h = std::move(handler)](boost::system::error_code ec) mutable {
                boost::asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
            };
            std::unique_lock l(mutex_);
            if (!held_) {
                held_ = true;
                l.unlock();
                resume({});
                return;
            }
            const std::uint64_t id = next_id_++;
            waiters_.push_back(Waiter{id, std::move(resume)});
            l.unlock();
            if (slot.is_connected()) {
                slot.assign([this, id](boost::asio::cancellation_type) { cancel(id); });
            }
        },
        token);
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    {
        std::lock_guard l(mutex_);
        if (!held_) {
            held_ = true;
            co_return Guard(this);
        }
    }
    co_await async_acquire(boost::asio::use_awaitable);
    co_return Guard(this);
}

void AsyncMutex::release() {
    std::unique_lock l(mutex_);
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    // Ownership passes straight to the oldest waiter, so nobody can overtake it.
    Resume next = std::move(waiters_.front().resume);
    waiters_.pop_front();
    l.unlock();
    next({});
}

void AsyncMutex::cancel(std::uint64_t id) {
    std::unique_lock l(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->id != id) continue;
        Resume resume = std::move(it->resume);
        waiters_.erase(it);
        l.unlock();
        resume(boost::asio::error::operation_aborted);
        return;
    }
    // Not queued any more: ownership already reached this waiter.
}

}  // namespace base
