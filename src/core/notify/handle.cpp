#include "core/notify/handle.hpp"

#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <mutex>
#include <vector>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "core/notify/announce.hpp"

namespace core::notify::handle {

struct Handle::Refreshes {
    std::mutex mutex;
    Handle* owner = nullptr;  // none once the handle is gone
    std::vector<config::announce::RefreshKind> pending;
};

Handle::Handle(base::Runtime& runtime)
    : runtime_(runtime), refreshes_(std::make_shared<Refreshes>()), failures_([this] {
          send_event({std::string(notification::kPendingFailuresChanged), nullptr});
      }) {
    refreshes_->owner = this;
}

Handle::~Handle() {
    std::lock_guard lock(refreshes_->mutex);
    refreshes_->owner = nullptr;
}

void Handle::queue_refresh(config::announce::RefreshKind kind) {
    bool start = false;
    {
        std::lock_guard lock(refreshes_->mutex);
        for (auto k : refreshes_->pending)
            if (k == kind) return;
        start = refreshes_->pending.empty();
        refreshes_->pending.push_back(kind);
    }
    if (!start) return;
    runtime_.spawn([](std::shared_ptr<Refreshes> r) -> boost::asio::awaitable<void> {
        co_await base::sleep_for(std::chrono::milliseconds(20));
        // Sent under the lock, so the handle cannot go while they are.
        std::lock_guard lock(r->mutex);
        auto kinds = std::move(r->pending);
        r->pending.clear();
        if (r->owner == nullptr) co_return;
        for (auto k : kinds) r->owner->send_event({std::string(announce::event_name(k)), nullptr});
    }(refreshes_));
}

void Handle::notice_message(std::string_view status, std::string message) {
    send_event(
        {"pelmar://notice-message", nlohmann::ordered_json::array({status, std::move(message)})});
}

bool Handle::set_app_handle(AppHandle& app) {
    AppHandle* expected = nullptr;
    return app_.compare_exchange_strong(expected, &app);
}

AppHandle& Handle::app() {
    AppHandle* app = app_.load();
    if (app == nullptr) {
        std::fprintf(stderr, "App handle not initialized\n");
        std::abort();
    }
    return *app;
}

AppHandle* Handle::try_app() {
    return app_.load();
}

void Handle::send_event(FrontendEvent event) {
    if (is_exiting()) return;
    AppHandle* app = app_.load();
    // Events raised before setup have no window to reach.
    if (app == nullptr) return;
    app->emit_to(kMainWindow, event.name, event.payload);
}

bool Handle::is_exiting() const {
    return exiting_.load();
}
void Handle::set_exiting(bool exiting) {
    exiting_.store(exiting);
}

}  // namespace core::notify::handle
