// The cancellation token and the shared control record.
#include "base/wait_queue.hpp"
#include "core/updater.hpp"
#include "core/updater/internal.hpp"

namespace core::updater {

struct CancellationToken::State {
    base::WaitQueue waiters;
    bool cancelled = false;  // under the queue's lock
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    const bool first = state_->waiters.under_lock([this] {
        const bool was = state_->cancelled;
        state_->cancelled = true;
        return !was;
    });
    if (!first) return;
    for (;;) {
        bool idle = false;
        state_->waiters.wake_one([&idle] { idle = true; });
        if (idle) return;
    }
}

bool CancellationToken::is_cancelled() const {
    return state_->waiters.under_lock([this] { return state_->cancelled; });
}

boost::asio::awaitable<void> CancellationToken::cancelled() const {
    auto state = state_;  // the wait keeps the state alive
    // Named first: g++ 12 destroys the captures of a lambda built inside co_await twice.
    auto ready = [state] { return state->cancelled; };
    co_await state->waiters.async_wait(std::move(ready), boost::asio::use_awaitable);
}

UpdateControl& update_control() {
    static UpdateControl control;
    return control;
}

}  // namespace core::updater

namespace core::manager {

void cancel_stored_token() {
    auto& control = core::updater::update_control();
    std::lock_guard lock(control.install_mutex);
    if (auto token = std::exchange(control.install_token, std::nullopt)) token->cancel();
}

void cancel_stored_token_and_clear() {
    auto& control = core::updater::update_control();
    std::optional<core::updater::CancellationToken> token;
    {
        std::lock_guard lock(control.silent_mutex);
        token = std::exchange(control.silent_token, std::nullopt);
    }
    if (token) token->cancel();
    control.update_pending = false;
    core::updater::delete_update_cache();
}

}  // namespace core::manager
