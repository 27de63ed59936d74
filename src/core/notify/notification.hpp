// The unresolved system-proxy failures, one per stable code, until an operation that
// settles them succeeds; and the operation a running task declares, under which the
// failures it causes are filed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/on_strand.hpp"
#include "core/notify/failed_operation.hpp"

namespace core::notify::notification {

struct PendingFailure {
    static constexpr std::string_view kTypeName =
        "app_lib::core::notify::notification::PendingFailure";
    std::string code;
    std::string detail;
    FailedOperation operation = FailedOperation::SystemProxyRestore;
    std::uint64_t sequence = 0;
    bool operator==(const PendingFailure&) const = default;
};

inline constexpr std::string_view kPendingFailuresChanged = "pelmar://pending-failures-changed";

// The table of pending failures and the running tasks' declarations; `announce` is told
// of every change.
class PendingFailures {
  public:
    explicit PendingFailures(std::function<void()> announce) : announce_(std::move(announce)) {}

    // Files the failure under its code, replacing an older entry: a restore does not take
    // over an entry the user's own switch left. Announces the change.
    void record_failure(std::string code, std::string detail, FailedOperation op);
    bool failure_pending(std::string_view code);
    // A copy, oldest first.
    std::vector<PendingFailure> pending_failures();
    // Removes the guard's entries; announces when something went.
    void resolve_guard_failures();
    // After a success of `op`: a switch settles every entry but the guard's, a restore
    // only the entries of restores. Announces when something went.
    void resolve_system_proxy_failures(FailedOperation op);

    void enter_scope(const boost::asio::any_io_executor& task, FailedOperation op);
    void leave_scope(const boost::asio::any_io_executor& task);
    std::optional<FailedOperation> scope_of(const boost::asio::any_io_executor& task);

  private:
    template <class Pred>
    void remove_where(Pred pred);

    std::function<void()> announce_;
    std::mutex mutex_;
    std::map<std::string, PendingFailure, std::less<>> entries_;
    std::uint64_t sequence_ = 0;
    std::mutex scopes_mutex_;
    // Declarations of running tasks, innermost last.
    std::vector<std::pair<boost::asio::any_io_executor, FailedOperation>> scopes_;
};

// Runs `work` with `op` declared for it in `failures`: the work runs on a strand of its
// own, by which the code it awaits finds the declaration.
template <class T>
boost::asio::awaitable<T> with_notification_scope(PendingFailures& failures, FailedOperation op,
                                                  boost::asio::awaitable<T> work) {
    auto outer = co_await boost::asio::this_coro::executor;
    boost::asio::any_io_executor task = boost::asio::make_strand(outer);
    struct Leave {
        PendingFailures& failures;
        boost::asio::any_io_executor task;
        ~Leave() { failures.leave_scope(task); }
    };
    failures.enter_scope(task, op);
    Leave leave{failures, task};
    co_return co_await base::on_strand(task, std::move(work));
}

// The operation the running task declared in `failures`; a restore outside any declaration.
boost::asio::awaitable<FailedOperation> current_failed_operation(PendingFailures& failures);

}  // namespace core::notify::notification
