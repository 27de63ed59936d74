#include "core/notify/handle.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "config/core_api.hpp"

namespace core::notify::handle {

namespace {

std::atomic<AppHandle*> g_app{nullptr};
std::atomic<bool> g_exiting{false};
std::mutex g_sink_mutex;
std::function<void(const FrontendEvent&)> g_sink;

}  // namespace

bool Handle::set_app_handle(AppHandle& app) {
    AppHandle* expected = nullptr;
    return g_app.compare_exchange_strong(expected, &app);
}

AppHandle& Handle::app_handle() {
    AppHandle* app = g_app.load();
    if (app == nullptr) {
        std::fprintf(stderr, "App handle not initialized\n");
        std::abort();
    }
    return *app;
}

AppHandle* Handle::try_app_handle() {
    return g_app.load();
}

std::shared_ptr<dravlin::mihomo::Mihomo> Handle::mihomo() {
    return config::core_api::client->mihomo();
}

void Handle::send_event(FrontendEvent event) {
    if (is_exiting()) return;
    {
        std::lock_guard lock(g_sink_mutex);
        if (g_sink) {
            g_sink(event);
            return;
        }
    }
    AppHandle* app = g_app.load();
    // Events raised before setup (tests of single modules) have no window to reach.
    if (app == nullptr) return;
    app->emit_to(kMainWindow, event.name, event.payload);
}

bool Handle::is_exiting() {
    return g_exiting.load();
}
void Handle::set_exiting(bool exiting) {
    g_exiting.store(exiting);
}

void Handle::reset_for_tests() {
    g_app.store(nullptr);
    g_exiting.store(false);
    set_event_sink_for_tests(nullptr);
}

void Handle::set_event_sink_for_tests(std::function<void(const FrontendEvent&)> sink) {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

}  // namespace core::notify::handle
