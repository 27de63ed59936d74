#include "core/notify/notification.hpp"

#include <algorithm>
#include <utility>

namespace core::notify::notification {

namespace {

bool is_switch(FailedOperation op) {
    return op == FailedOperation::SystemProxyEnable || op == FailedOperation::SystemProxyDisable;
}

}  // namespace

std::string_view failed_operation_text(FailedOperation op) {
    switch (op) {
        case FailedOperation::SystemProxyEnable:
            return "systemProxyEnable";
        case FailedOperation::SystemProxyDisable:
            return "systemProxyDisable";
        case FailedOperation::SystemProxyRestore:
            return "systemProxyRestore";
        case FailedOperation::SystemProxyGuard:
            return "systemProxyGuard";
    }
    return {};
}

template <class Pred>
void PendingFailures::remove_where(Pred pred) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        removed = std::erase_if(entries_, [&](const auto& kv) { return pred(kv.second); }) > 0;
    }
    if (removed) announce_();
}

void PendingFailures::record_failure(std::string code, std::string detail, FailedOperation op) {
    {
        std::lock_guard lock(mutex_);
        const auto sequence = ++sequence_;
        auto it = entries_.find(code);
        if (it != entries_.end() && op == FailedOperation::SystemProxyRestore &&
            is_switch(it->second.operation))
            op = it->second.operation;
        PendingFailure entry{code, std::move(detail), op, sequence};
        entries_.insert_or_assign(std::move(code), std::move(entry));
    }
    announce_();
}

bool PendingFailures::failure_pending(std::string_view code) {
    std::lock_guard lock(mutex_);
    return entries_.find(code) != entries_.end();
}

std::vector<PendingFailure> PendingFailures::pending_failures() {
    std::vector<PendingFailure> out;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [code, entry] : entries_) out.push_back(entry);
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    return out;
}

void PendingFailures::resolve_guard_failures() {
    remove_where(
        [](const PendingFailure& f) { return f.operation == FailedOperation::SystemProxyGuard; });
}

void PendingFailures::resolve_system_proxy_failures(FailedOperation op) {
    if (op == FailedOperation::SystemProxyGuard) return;
    remove_where([op](const PendingFailure& f) {
        if (f.operation == FailedOperation::SystemProxyGuard) return false;
        return is_switch(op) || f.operation == FailedOperation::SystemProxyRestore;
    });
}

void PendingFailures::enter_scope(const boost::asio::any_io_executor& task, FailedOperation op) {
    std::lock_guard lock(scopes_mutex_);
    scopes_.emplace_back(task, op);
}

void PendingFailures::leave_scope(const boost::asio::any_io_executor& task) {
    std::lock_guard lock(scopes_mutex_);
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
        if (it->first != task) continue;
        scopes_.erase(std::next(it).base());
        return;
    }
}

std::optional<FailedOperation> PendingFailures::scope_of(const boost::asio::any_io_executor& task) {
    std::lock_guard lock(scopes_mutex_);
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
        if (it->first == task) return it->second;
    return std::nullopt;
}

boost::asio::awaitable<FailedOperation> current_failed_operation(PendingFailures& failures) {
    auto task = co_await boost::asio::this_coro::executor;
    co_return failures.scope_of(task).value_or(FailedOperation::SystemProxyRestore);
}

}  // namespace core::notify::notification
