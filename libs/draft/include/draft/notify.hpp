// An asynchronous wake-up with one stored permit: notify_one wakes the oldest waiter,
// or, when nobody waits, leaves a permit that the next wait consumes at once.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace draft {

class Notify {
public:
    template <class Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void()>(
            [this](auto handler) {
                auto ex = boost::asio::get_associated_executor(handler);
                // Never resume a waiter inside the notifier's stack: it may hold locks.
                Resume resume = [ex, h = std::move(handler)]() mutable {
                    boost::asio::post(ex, std::move(h));
                };
                std::unique_lock lock(mutex_);
                if (permit_) {
                    permit_ = false;
                    lock.unlock();
                    resume();
                    return;
                }
                waiters_.push_back(std::move(resume));
            },
            token);
    }

    void notify_one() {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            permit_ = true;
            return;
        }
        auto resume = std::move(waiters_.front());
        waiters_.pop_front();
        lock.unlock();
        resume();
    }

private:
    using Resume = std::move_only_function<void()>;

    std::mutex mutex_;
    bool permit_ = false;
    std::deque<Resume> waiters_;
};

}  // namespace draft
