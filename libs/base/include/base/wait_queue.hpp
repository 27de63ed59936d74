// A queue of asynchronous waiters, woken oldest first: the one waiting mechanism under the
// asynchronous mutex and the one-permit wake-up. A waiter whose operation is cancelled
// leaves the queue and completes with operation_aborted. Waiters are resumed through their
// own executor, never inside the waker's stack (it may hold locks).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace base {

class WaitQueue {
  public:
    // Waits to be woken. `ready` runs under the queue's lock first: when it returns true the
    // wait completes at once, without queueing.
    template <class Ready, class Token>
    auto async_wait(Ready ready, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this, ready = std::move(ready)](auto handler) mutable {
                auto slot = boost::asio::get_associated_cancellation_slot(handler);
                auto ex = boost::asio::get_associated_executor(handler);
                Resume resume = [ex, h = std::move(handler)](boost::system::error_code ec) mutable {
                    boost::asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
                };
                std::unique_lock lock(mutex_);
                if (ready()) {
                    lock.unlock();
                    resume({});
                    return;
                }
                const std::uint64_t id = next_id_++;
                waiters_.push_back(Waiter{id, std::move(resume)});
                lock.unlock();
                if (slot.is_connected()) {
                    slot.assign([this, id](boost::asio::cancellation_type) { cancel(id); });
                }
            },
            token);
    }

    // Wakes the oldest waiter; when nobody waits, `idle` runs under the queue's lock instead.
    template <class Idle>
    void wake_one(Idle idle) {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            idle();
            return;
        }
        Resume resume = std::move(waiters_.front().resume);
        waiters_.pop_front();
        lock.unlock();
        resume({});
    }

    // Runs `f` under the queue's lock, for state that must change together with the queue.
    template <class F>
    decltype(auto) under_lock(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)();
    }

    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

  private:
    using Resume = std::move_only_function<void(boost::system::error_code)>;
    struct Waiter {
        std::uint64_t id;
        Resume resume;
    };

    void cancel(std::uint64_t id) {
        std::unique_lock lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (it->id != id) continue;
            Resume resume = std::move(it->resume);
            waiters_.erase(it);
            lock.unlock();
            resume(boost::asio::error::operation_aborted);
            return;
        }
        // Not queued any more: the waiter has been woken already.
    }

    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 0;
    std::deque<Waiter> waiters_;
};

}  // namespace base
