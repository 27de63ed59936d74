// An asynchronous mutex: waiters suspend instead of blocking a worker, and ownership passes
// to the oldest waiter. A waiter whose wait is cancelled leaves the queue.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "draft/notify.hpp"

namespace core::manager {

class AsyncMutex {
public:
    class Lock {
    public:
        Lock() = default;
        explicit Lock(AsyncMutex* m) : m_(m) {}
        Lock(Lock&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Lock& operator=(Lock&& o) noexcept {
            if (this != &o) {
                release();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Lock() { release(); }
        void release() {
            if (m_ != nullptr) std::exchange(m_, nullptr)->unlock();
        }
        bool owns() const { return m_ != nullptr; }

    private:
        AsyncMutex* m_ = nullptr;
    };

    boost::asio::awaitable<Lock> lock();
    bool locked() const {
        std::lock_guard g(mutex_);
        return locked_;
    }

private:
    void unlock();
    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::shared_ptr<draft::Notify>> waiters_;
};

}  // namespace core::manager
