#include "core/lightweight.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/runtime.hpp"
#include "config/config.hpp"
#include "core/tray.hpp"
#include "logging/log.hpp"
#include "utils/oneshot.hpp"

namespace core::lightweight {

namespace asio = boost::asio;

constinit base::Seam<Mediator> mediator{"core::lightweight::mediator"};

namespace {

std::atomic<LightweightState> g_state{LightweightState::Normal};

// The cancel side of the pending timer, present exactly while one is pending.
std::mutex g_slot_mutex;
std::optional<utils::oneshot::OneShot<bool>> g_slot;

WindowListener g_close{ListenerKind::Close, "窗口关闭"};
WindowListener g_focus{ListenerKind::Focus, "窗口焦点"};

// A deadline beyond this is for ever; the clock's arithmetic must not overflow.
constexpr std::chrono::hours kLongest{24 * 365 * 100};

std::chrono::nanoseconds timer_length(std::uint64_t minutes) {
    const auto longest = std::chrono::duration_cast<std::chrono::minutes>(kLongest).count();
    if (minutes >= static_cast<std::uint64_t>(longest)) return kLongest;
    return std::chrono::minutes(static_cast<std::int64_t>(minutes));
}

asio::awaitable<std::uint64_t> committed_minutes() {
    auto* global = co_await config::config::global();
    co_return global->pelmar.committed()->auto_light_weight_minutes.value_or(10);
}

asio::awaitable<bool> auto_mode_on() {
    auto* global = co_await config::config::global();
    co_return global->pelmar.committed()->enable_auto_light_weight_mode.value_or(false);
}

asio::awaitable<void> light_weight_timer_task(std::uint64_t minutes,
                                              utils::oneshot::OneShot<bool> cancel) {
    auto got = co_await cancel.receive_for(timer_length(minutes));
    if (got) {
        TLOG_DEBUG(Timer, "Received cancel signal, stopping lightweight mode timer");
        co_return;
    }
    TLOG_INFO(Timer, "Lightweight mode timer expired, entering lightweight mode");
    {
        std::lock_guard lock(g_slot_mutex);
        g_slot.reset();
    }
    (void)co_await entry_lightweight_mode();
}

void add_listener(WindowListener& listener, std::function<void()> handler) {
    // The window is looked up first: without one nothing changes.
    auto id = mediator->listen(listener.kind, std::move(handler));
    if (!id) return;
    const std::uint32_t old = listener.id.exchange(*id);
    if (old != 0) {
        mediator->unlisten(old);
        TLOG_DEBUG(Lightweight, "覆盖旧的{}监听", listener.label);
    }
}

}  // namespace

bool is_in_lightweight_mode() {
    return g_state.load() == LightweightState::In;
}

LightweightState state() {
    return g_state.load();
}

void set_state(LightweightState next) {
    g_state.store(next);
    switch (next) {
        case LightweightState::Normal:
            TLOG_INFO(Lightweight, "轻量模式已关闭");
            break;
        case LightweightState::In:
            TLOG_INFO(Lightweight, "轻量模式已开启");
            break;
        case LightweightState::Exiting:
            TLOG_INFO(Lightweight, "正在退出轻量模式");
            break;
    }
}

bool claim(LightweightState from, LightweightState to) {
    return g_state.compare_exchange_strong(from, to);
}

asio::awaitable<void> refresh_lightweight_tray_state() {
    if (auto st = co_await core::tray::update_menu(); !st)
        TLOG_WARN(Lightweight, "更新托盘轻量模式状态失败: {}", st.error());
}

asio::awaitable<bool> entry_lightweight_mode() {
    if (!claim(LightweightState::Normal, LightweightState::In)) {
        TLOG_DEBUG(Lightweight, "无需进入轻量模式，跳过调用");
        co_await refresh_lightweight_tray_state();
        co_return false;
    }
    set_state(LightweightState::In);
    mediator->destroy_main_window();
    cancel_light_weight_timer();
    co_await refresh_lightweight_tray_state();
    co_return true;
}

asio::awaitable<bool> exit_lightweight_mode() {
    if (!claim(LightweightState::In, LightweightState::Exiting)) {
        TLOG_DEBUG(Lightweight, "轻量模式不在退出条件（可能已退出或正在退出），跳过调用");
        co_await refresh_lightweight_tray_state();
        co_return false;
    }
    set_state(LightweightState::Exiting);
    co_await mediator->show_main_window();
    if (co_await auto_mode_on()) {
        add_window_close_listener();
        add_window_focus_listener();
    }
    cancel_light_weight_timer();
    set_state(LightweightState::Normal);
    co_await refresh_lightweight_tray_state();
    co_return true;
}

asio::awaitable<void> enable_auto_light_weight_mode() {
    co_await mediator->init_timer();
    TLOG_INFO(Lightweight, "开启自动轻量模式");
    add_window_close_listener();
    add_window_focus_listener();
}

void disable_auto_light_weight_mode() {
    TLOG_INFO(Lightweight, "关闭自动轻量模式");
    cancel_light_weight_timer();
    remove_window_listeners(g_close);
    remove_window_listeners(g_focus);
}

asio::awaitable<void> setup_light_weight_timer() {
    const std::uint64_t minutes = co_await committed_minutes();
    std::optional<utils::oneshot::OneShot<bool>> receiver;
    {
        std::lock_guard lock(g_slot_mutex);
        if (g_slot) {
            TLOG_DEBUG(Lightweight, "Lightweight mode timer already exists, skipping setup");
            co_return;
        }
        g_slot.emplace(base::runtime().task_executor());
        receiver = *g_slot;
    }
    base::runtime().spawn(light_weight_timer_task(minutes, std::move(*receiver)));
    TLOG_INFO(Lightweight, "Lightweight mode timer set, entering lightweight mode in {} minutes",
              minutes);
}

void cancel_light_weight_timer() {
    std::optional<utils::oneshot::OneShot<bool>> sender;
    {
        std::lock_guard lock(g_slot_mutex);
        sender.swap(g_slot);
    }
    if (!sender) return;
    (void)sender->send(true);
    TLOG_DEBUG(Timer, "Timer cancelled");
}

bool timer_pending() {
    std::lock_guard lock(g_slot_mutex);
    return g_slot.has_value();
}

void on_close_requested() {
    base::runtime().spawn(setup_light_weight_timer());
    TLOG_INFO(Lightweight, "监听到关闭请求，开始轻量模式计时");
}

void on_main_window_focus() {
    cancel_light_weight_timer();
    TLOG_DEBUG(Lightweight, "监听到窗口获得焦点，取消轻量模式计时");
}

WindowListener& close_listener() {
    return g_close;
}

WindowListener& focus_listener() {
    return g_focus;
}

void add_window_close_listener() {
    add_listener(g_close, on_close_requested);
}

void add_window_focus_listener() {
    add_listener(g_focus, on_main_window_focus);
}

void remove_window_listeners(WindowListener& listener) {
    const std::uint32_t old = listener.id.exchange(0);
    if (old == 0) return;
    mediator->unlisten(old);
    TLOG_DEBUG(Lightweight, "取消了{}监听", listener.label);
}

void reset_for_tests() {
    cancel_light_weight_timer();
    g_close.id.store(0);
    g_focus.id.store(0);
    g_state.store(LightweightState::Normal);
}

}  // namespace core::lightweight
