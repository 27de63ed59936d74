#include "core/lightweight.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "logging/log.hpp"

// g++ 12 reports its own coroutine frame deallocation as mismatched (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace core::lightweight {

namespace {

std::atomic<bool> g_active{false};
std::mutex g_hooks_mutex;
Hooks g_hooks;

Hooks hooks() {
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

}  // namespace

bool is_in_lightweight_mode() { return g_active.load(); }

void set_hooks(Hooks h) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(h);
}

void enable_auto_light_weight_mode() { TLOG_INFO(Lightweight, "开启自动轻量模式"); }

boost::asio::awaitable<void> entry_lightweight_mode() {
    bool expected = false;
    if (!g_active.compare_exchange_strong(expected, true)) {
        TLOG_DEBUG(Lightweight, "无需进入轻量模式，跳过调用");
        co_return;
    }
    TLOG_INFO(Lightweight, "轻量模式已开启");
    const Hooks h = hooks();
    if (h.close_main_window) h.close_main_window();
    if (h.cancel_timer) h.cancel_timer();
    if (h.refresh_tray) co_await h.refresh_tray();
}

boost::asio::awaitable<void> exit_lightweight_mode() {
    const Hooks h = hooks();
    if (h.cancel_timer) h.cancel_timer();
    if (h.show_main_window) co_await h.show_main_window();
    g_active.store(false);
}

}  // namespace core::lightweight
