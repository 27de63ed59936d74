// The tasks that put the proxy selections back themselves after applying a configuration: a
// core start inside one leaves that restore to them instead of waiting for it. A task is
// the strand its work runs on, so a start in any other task, running at the same time or
// not, keeps its own wait.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/on_strand.hpp"

namespace core::manager {

class RestoreMarks {
  public:
    // Set once a start inside the marked task left the restore to its caller.
    using Skipped = std::shared_ptr<std::atomic<bool>>;

    // Runs `work` as a task of its own that carries the mark while it runs.
    template <class T>
    boost::asio::awaitable<T> run_marked(boost::asio::awaitable<T> work, Skipped skipped) {
        auto outer = co_await boost::asio::this_coro::executor;
        boost::asio::any_io_executor task = boost::asio::make_strand(outer);
        struct Leave {
            RestoreMarks& marks;
            boost::asio::any_io_executor task;
            ~Leave() { marks.leave(task); }
        };
        enter(task, std::move(skipped));
        Leave leave{*this, task};
        co_return co_await base::on_strand(task, std::move(work));
    }

    // True inside a marked task, which then learns that its start skipped the wait.
    boost::asio::awaitable<bool> leave_restore_to_caller();

  private:
    void enter(const boost::asio::any_io_executor& task, Skipped skipped);
    void leave(const boost::asio::any_io_executor& task);

    std::mutex mutex_;
    std::vector<std::pair<boost::asio::any_io_executor, Skipped>> tasks_;
};

}  // namespace core::manager
