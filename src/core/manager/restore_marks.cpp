#include "core/manager/restore_marks.hpp"

#include <algorithm>

namespace core::manager {

void RestoreMarks::enter(const boost::asio::any_io_executor& task, Skipped skipped) {
    std::lock_guard lock(mutex_);
    tasks_.emplace_back(task, std::move(skipped));
}

void RestoreMarks::leave(const boost::asio::any_io_executor& task) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(tasks_.rbegin(), tasks_.rend(),
                           [&](const auto& entry) { return entry.first == task; });
    if (it != tasks_.rend()) tasks_.erase(std::next(it).base());
}

boost::asio::awaitable<bool> RestoreMarks::leave_restore_to_caller() {
    const auto task = co_await boost::asio::this_coro::executor;
    std::lock_guard lock(mutex_);
    for (const auto& [marked, skipped] : tasks_) {
        if (marked != task) continue;
        if (skipped) skipped->store(true);
        co_return true;
    }
    co_return false;
}

}  // namespace core::manager
