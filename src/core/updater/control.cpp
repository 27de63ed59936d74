// The cancellation token, the updater object and its cancellations.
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

Updater::Updater(PackageFetcher& fetcher, Host& host, ::config::config::Config& config,
                 base::Runtime& runtime, UpdaterOptions options)
    : fetcher_(fetcher),
      host_(host),
      config_(config),
      runtime_(runtime),
      options_(std::move(options)) {}

Updater::~Updater() {
    stop(std::chrono::seconds(3));
}

void Updater::cancel_stored_token() {
    std::lock_guard lock(control_.install_mutex);
    if (auto token = std::exchange(control_.install_token, std::nullopt)) token->cancel();
}

void Updater::cancel_stored_token_and_clear() {
    std::optional<CancellationToken> token;
    {
        std::lock_guard lock(control_.silent_mutex);
        token = std::exchange(control_.silent_token, std::nullopt);
    }
    if (token) token->cancel();
    control_.update_pending = false;
    delete_update_cache();
}

}  // namespace core::updater
