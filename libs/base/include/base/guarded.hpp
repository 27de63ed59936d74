// A value replaced as a whole and read as a copy from any thread: the installable seams
// through which start-up (or a test) connects modules to each other.
#pragma once

#include <mutex>
#include <utility>

namespace base {

template <class T>
class Guarded {
public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace base
