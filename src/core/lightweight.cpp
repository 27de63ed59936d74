#include "core/lightweight.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/runtime.hpp"
#include "config/config.hpp"
#include "core/notify/handle.hpp"
#include "core/tray.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "shell/manifest.hpp"
#include "lib/resolve/window.hpp"

// g++ 12 reports its own coroutine frame deallocation as mismatched (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace core::lightweight {

namespace {

std::atomic<bool> g_active{false};
std::atomic<bool> g_armed{false};
// Moves on every start and cancel, so only the latest timer may fire.
std::atomic<std::uint64_t> g_timer{0};

boost::asio::awaitable<void> timer_task(std::uint64_t generation) {
    auto* global = co_await config::config::global();
    const std::uint64_t minutes = global->pelmar.latest()->auto_light_weight_minutes.value_or(10);
    co_await base::sleep_for(std::chrono::minutes(minutes));
    if (g_timer.load() == generation) co_await entry_lightweight_mode();
}
base::Guarded<Hooks> g_hooks;

Hooks hooks() {
    return g_hooks.get();
}

}  // namespace

bool is_in_lightweight_mode() {
    return g_active.load();
}

void set_hooks(Hooks h) {
    g_hooks.set(std::move(h));
}

void cancel_timer() {
    ++g_timer;
}

void on_main_window_event(const shell::WindowEvent& event) {
    if (event.kind == shell::WindowEvent::Kind::CloseRequested) {
        base::runtime().spawn(timer_task(++g_timer));
    } else if (event.kind == shell::WindowEvent::Kind::Focused && event.focused) {
        cancel_timer();
    }
}

void enable_auto_light_weight_mode() {
    TLOG_INFO(Lightweight, "开启自动轻量模式");
    if (g_armed.exchange(true)) return;
    shell::App* app = core::notify::handle::Handle::try_app_handle();
    if (app == nullptr) return;
    // Window listeners are added on the main thread, where windows live.
    shell::App::run_on_main([app] {
        app->on_window_event(
            [](shell::App&, shell::Window& window, const shell::WindowEvent& event) {
                if (window.label() == shell::manifest::kMainWindowLabel)
                    on_main_window_event(event);
            });
    });
}

boost::asio::awaitable<void> entry_lightweight_mode() {
    bool expected = false;
    if (!g_active.compare_exchange_strong(expected, true)) {
        TLOG_DEBUG(Lightweight, "无需进入轻量模式，跳过调用");
        co_return;
    }
    TLOG_INFO(Lightweight, "轻量模式已开启");
    const Hooks h = hooks();
    if (h.close_main_window) {
        h.close_main_window();
    } else if (shell::App* app = core::notify::handle::Handle::try_app_handle()) {
        // Windows live on the main thread.
        shell::App::run_on_main([app] {
            if (auto* w = app->get_window(shell::manifest::kMainWindowLabel)) w->close();
        });
    }
    if (h.cancel_timer)
        h.cancel_timer();
    else
        cancel_timer();
    if (h.refresh_tray) {
        co_await h.refresh_tray();
    } else if (auto st = co_await core::tray::Tray::update_all(); !st) {
        TLOG_WARN(Lightweight, "Failed to refresh the tray: {}", st.error());
    }
}

boost::asio::awaitable<void> exit_lightweight_mode() {
    const Hooks h = hooks();
    if (h.cancel_timer)
        h.cancel_timer();
    else
        cancel_timer();
    if (h.show_main_window)
        co_await h.show_main_window();
    else if (core::notify::handle::Handle::try_app_handle() != nullptr)
        co_await app_lib::resolve::window::create_main_window(true);
    g_active.store(false);
}

}  // namespace core::lightweight
