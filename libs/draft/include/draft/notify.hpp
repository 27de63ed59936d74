// An asynchronous wake-up with one stored permit: notify_one wakes the oldest waiter,
// or, when nobody waits, leaves a permit that the next wait consumes at once. A waiter
// whose operation is cancelled leaves the queue and completes with operation_aborted.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace draft {

class Notify {
public:
    template <class Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) {
                auto slot = boost::asio::get_associated_cancellation_slot(handler);
                auto ex = boost::asio::get_associated_executor(handler);
                // Never resume a waiter inside the notifier's stack: it may hold locks.
                Resume resume = [ex, h = std::move(handler)](boost::system::error_code ec) mutable {
                    boost::asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
                };
                std::unique_lock lock(mutex_);
                if (permit_) {
                    permit_ = false;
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

    void notify_one() {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            permit_ = true;
            return;
        }
        auto resume = std::move(waiters_.front().resume);
        waiters_.pop_front();
        lock.unlock();
        resume({});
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
            auto resume = std::move(it->resume);
            waiters_.erase(it);
            lock.unlock();
            resume(boost::asio::error::operation_aborted);
            return;
        }
    }

    mutable std::mutex mutex_;
    bool permit_ = false;
    std::uint64_t next_id_ = 0;
    std::deque<Waiter> waiters_;
};

}  // namespace draft
