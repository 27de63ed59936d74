#include "core/notify/notification.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "core/notify/handle.hpp"

namespace core::notify::notification {

namespace {

struct Table {
    std::mutex mutex;
    std::map<std::string, PendingFailure, std::less<>> entries;
    std::uint64_t sequence = 0;
};

Table& table() {
    static auto* t = new Table();
    return *t;
}

void announce() {
    handle::Handle::send_event({std::string(kPendingFailuresChanged), nullptr});
}

bool is_switch(FailedOperation op) {
    return op == FailedOperation::SystemProxyEnable || op == FailedOperation::SystemProxyDisable;
}

template <class Pred>
void remove_where(Pred pred) {
    bool removed = false;
    {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        removed = std::erase_if(t.entries, [&](const auto& kv) { return pred(kv.second); }) > 0;
    }
    if (removed) announce();
}

// Declarations of running tasks, innermost last.
struct Scopes {
    std::mutex mutex;
    std::vector<std::pair<boost::asio::any_io_executor, FailedOperation>> stack;
};

Scopes& scopes() {
    static auto* s = new Scopes();
    return *s;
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

void record_failure(std::string code, std::string detail, FailedOperation op) {
    {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        const auto sequence = ++t.sequence;
        auto it = t.entries.find(code);
        if (it != t.entries.end() && op == FailedOperation::SystemProxyRestore &&
            is_switch(it->second.operation))
            op = it->second.operation;
        PendingFailure entry{code, std::move(detail), op, sequence};
        t.entries.insert_or_assign(std::move(code), std::move(entry));
    }
    announce();
}

bool failure_pending(std::string_view code) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    return t.entries.find(code) != t.entries.end();
}

std::vector<PendingFailure> pending_failures() {
    std::vector<PendingFailure> out;
    {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        for (const auto& [code, entry] : t.entries) out.push_back(entry);
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    return out;
}

void resolve_guard_failures() {
    remove_where(
        [](const PendingFailure& f) { return f.operation == FailedOperation::SystemProxyGuard; });
}

void resolve_system_proxy_failures(FailedOperation op) {
    if (op == FailedOperation::SystemProxyGuard) return;
    remove_where([op](const PendingFailure& f) {
        if (f.operation == FailedOperation::SystemProxyGuard) return false;
        return is_switch(op) || f.operation == FailedOperation::SystemProxyRestore;
    });
}

void reset_pending_failures_for_tests() {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    t.entries.clear();
    t.sequence = 0;
}

namespace detail {

void enter_scope(const boost::asio::any_io_executor& task, FailedOperation op) {
    auto& s = scopes();
    std::lock_guard lock(s.mutex);
    s.stack.emplace_back(task, op);
}

void leave_scope(const boost::asio::any_io_executor& task) {
    auto& s = scopes();
    std::lock_guard lock(s.mutex);
    for (auto it = s.stack.rbegin(); it != s.stack.rend(); ++it) {
        if (it->first != task) continue;
        s.stack.erase(std::next(it).base());
        return;
    }
}

std::optional<FailedOperation> scope_of(const boost::asio::any_io_executor& task) {
    auto& s = scopes();
    std::lock_guard lock(s.mutex);
    for (auto it = s.stack.rbegin(); it != s.stack.rend(); ++it)
        if (it->first == task) return it->second;
    return std::nullopt;
}

}  // namespace detail

boost::asio::awaitable<FailedOperation> current_failed_operation() {
    auto task = co_await boost::asio::this_coro::executor;
    co_return detail::scope_of(task).value_or(FailedOperation::SystemProxyRestore);
}

}  // namespace core::notify::notification
