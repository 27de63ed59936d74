// A fair asynchronous mutex that may be held across awaits: waiters suspend instead of
// blocking a worker, get the mutex in the order in which they asked, and the holder
// releases it by dropping its guard. A waiter whose wait is cancelled leaves the queue and
// its lock() throws operation_aborted.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace base {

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

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    boost::asio::awaitable<Guard> lock();

    bool locked() const {
        std::lock_guard l(mutex_);
        return held_;
    }

  private:
    using Resume = std::move_only_function<void(boost::system::error_code)>;
    struct Waiter {
        std::uint64_t id;
        Resume resume;
    };

    template <class Token>
    auto async_acquire(Token&& token);
    void release();
    void cancel(std::uint64_t id);

    mutable std::mutex mutex_;
    bool held_ = false;
    std::uint64_t next_id_ = 0;
    std::deque<Waiter> waiters_;
};

}  // namespace base
