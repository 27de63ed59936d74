// An asynchronous wake-up with one stored permit: notify_one wakes the oldest waiter,
// or, when nobody waits, leaves a permit that the next wait consumes at once. A waiter
// whose operation is cancelled leaves the queue and completes with operation_aborted.
#pragma once

#include <cstddef>

#include "base/wait_queue.hpp"

namespace draft {

class Notify {
  public:
    template <class Token>
    auto async_wait(Token&& token) {
        return queue_.async_wait(
            [this] {
                if (!permit_) return false;
                permit_ = false;
                return true;
            },
            std::forward<Token>(token));
    }

    void notify_one() {
        queue_.wake_one([this] { permit_ = true; });
    }

    std::size_t waiting() const { return queue_.waiting(); }

  private:
    base::WaitQueue queue_;
    bool permit_ = false;  // guarded by the queue's lock
};

}  // namespace draft
