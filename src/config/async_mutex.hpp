// A fair asynchronous mutex that may be held across awaits: waiters get it in the order
// in which they asked, and the holder releases it by dropping its guard.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace config {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }
        void unlock() {
            if (auto* m = std::exchange(m_, nullptr)) m->release();
        }
        bool owns() const { return m_ != nullptr; }

    private:
        AsyncMutex* m_ = nullptr;
    };

    boost::asio::awaitable<Guard> lock();

    bool try_lock_raw() {
        std::lock_guard l(mutex_);
        if (held_) return false;
        held_ = true;
        return true;
    }

    bool locked() const {
        std::lock_guard l(mutex_);
        return held_;
    }

private:
    using Resume = std::move_only_function<void()>;

    template <class Token>
    auto async_acquire(Token&& token) {
        return boost::asio::async_initiate<Token, void()>(
            [this](auto handler) {
                auto ex = boost::asio::get_associated_executor(handler);
                // Resumed through the executor, never inside the releasing task's stack.
                Resume resume = [ex, h = std::move(handler)]() mutable {
                    boost::asio::post(ex, std::move(h));
                };
                std::unique_lock l(mutex_);
                if (!held_) {
                    held_ = true;
                    l.unlock();
                    resume();
                    return;
                }
                waiters_.push_back(std::move(resume));
            },
            token);
    }

    void release() {
        std::unique_lock l(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        // Ownership passes straight to the oldest waiter, so nobody can overtake it.
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        l.unlock();
        next();
    }

    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<Resume> waiters_;
};

inline boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    co_await async_acquire(boost::asio::use_awaitable);
    co_return Guard(this);
}

}  // namespace config
