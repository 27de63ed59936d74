// A fair asynchronous mutex that may be held across awaits: waiters suspend instead of
// blocking a worker, get the mutex in the order in which they asked, and the holder
// releases it by dropping its guard. A waiter whose wait is cancelled leaves the queue and
// its lock() throws operation_aborted.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/wait_queue.hpp"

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
        return queue_.under_lock([this] { return held_; });
    }

  private:
    void release();

    WaitQueue queue_;
    bool held_ = false;  // guarded by the queue's lock
};

}  // namespace base
