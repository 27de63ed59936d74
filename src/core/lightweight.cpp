#include "core/lightweight.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/config.hpp"
#include "core/tray.hpp"
#include "logging/log.hpp"

namespace core::lightweight {

namespace {

std::atomic<bool> g_active{false};
std::atomic<bool> g_armed{false};
std::atomic<bool> g_watching{false};
// Moves on every start and cancel, so only the latest timer may fire.
std::atomic<std::uint64_t> g_timer{0};

boost::asio::awaitable<void> timer_task(std::uint64_t generation) {
    auto* global = co_await config::config::global();
    const std::uint64_t minutes = global->pelmar.latest()->auto_light_weight_minutes.value_or(10);
    co_await base::sleep_for(std::chrono::minutes(minutes));
    if (g_timer.load() == generation) co_await entry_lightweight_mode();
}
}  // namespace

bool is_in_lightweight_mode() {
    return g_active.load();
}

constinit base::Seam<Mediator> mediator{"core::lightweight::mediator"};

void cancel_timer() {
    ++g_timer;
}

void on_main_window_event(MainWindowEvent event) {
    if (event == MainWindowEvent::CloseRequested) {
        // Switched off after the listeners were attached: they stay, but count as removed.
        if (g_watching.load() && !g_armed.load()) return;
        base::runtime().spawn(timer_task(++g_timer));
    } else if (event == MainWindowEvent::FocusGained) {
        cancel_timer();
    }
}

void enable_auto_light_weight_mode() {
    TLOG_INFO(Lightweight, "开启自动轻量模式");
    g_armed.store(true);
    if (g_watching.exchange(true)) return;
    mediator->watch_main_window();
}

void disable_auto_light_weight_mode() {
    TLOG_INFO(Lightweight, "关闭自动轻量模式");
    cancel_timer();
    // The window layer's listeners stay attached; disarmed, their events start nothing.
    g_armed.store(false);
}

bool auto_light_weight_mode_armed() {
    return g_armed.load();
}

boost::asio::awaitable<void> entry_lightweight_mode() {
    bool expected = false;
    if (!g_active.compare_exchange_strong(expected, true)) {
        TLOG_DEBUG(Lightweight, "无需进入轻量模式，跳过调用");
        co_return;
    }
    TLOG_INFO(Lightweight, "轻量模式已开启");
    mediator->close_main_window();
    cancel_timer();
    if (auto st = co_await core::tray::Tray::update_all(); !st)
        TLOG_WARN(Tray, "{}", st.error().message());
}

boost::asio::awaitable<void> exit_lightweight_mode() {
    cancel_timer();
    co_await mediator->show_main_window();
    g_active.store(false);
}

}  // namespace core::lightweight
