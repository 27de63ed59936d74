#include "core/lightweight.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "config/config.hpp"
#include "core/tray.hpp"
#include "logging/log.hpp"
#include "utils/oneshot.hpp"

namespace core::lightweight {

namespace asio = boost::asio;

namespace {

// A deadline beyond this is for ever; the clock's arithmetic must not overflow.
constexpr std::chrono::hours kLongest{24 * 365 * 100};

std::chrono::nanoseconds timer_length(std::uint64_t minutes) {
    const auto longest = std::chrono::duration_cast<std::chrono::minutes>(kLongest).count();
    if (minutes >= static_cast<std::uint64_t>(longest)) return kLongest;
    return std::chrono::minutes(static_cast<std::int64_t>(minutes));
}

asio::awaitable<std::uint64_t> committed_minutes(::config::config::Config& config) {
    auto* global = co_await config.records();
    co_return global->pelmar.committed()->auto_light_weight_minutes.value_or(10);
}

asio::awaitable<bool> auto_mode_on(::config::config::Config& config) {
    auto* global = co_await config.records();
    co_return global->pelmar.committed()->enable_auto_light_weight_mode.value_or(false);
}

}  // namespace

Lightweight::~Lightweight() {
    {
        std::lock_guard lock(slot_mutex_);
        ending_ = true;
    }
    cancel_light_weight_timer();
    std::unique_lock lock(tasks_mutex_);
    tasks_ended_.wait(lock, [this] { return tasks_ == 0; });
}

void Lightweight::spawn(asio::awaitable<void> task) {
    {
        std::lock_guard lock(tasks_mutex_);
        ++tasks_;
    }
    std::shared_ptr<void> token(this, [](Lightweight* self) {
        std::lock_guard lock(self->tasks_mutex_);
        --self->tasks_;
        self->tasks_ended_.notify_all();
    });
    asio::co_spawn(mediator_.task_executor(), counted(std::move(token), std::move(task)),
                   asio::detached);
}

asio::awaitable<void> Lightweight::counted(std::shared_ptr<void> token,
                                           asio::awaitable<void> task) {
    co_await std::move(task);
    token.reset();
}

asio::awaitable<void> Lightweight::timer_task(std::uint64_t minutes,
                                              utils::oneshot::OneShot<bool> cancel) {
    auto got = co_await cancel.receive_for(timer_length(minutes));
    if (got) {
        TLOG_DEBUG(Timer, "Received cancel signal, stopping lightweight mode timer");
        co_return;
    }
    TLOG_INFO(Timer, "Lightweight mode timer expired, entering lightweight mode");
    {
        std::lock_guard lock(slot_mutex_);
        slot_.reset();
    }
    (void)co_await entry_lightweight_mode();
}

void Lightweight::add_listener(WindowListener& listener, std::function<void()> handler) {
    // The window is looked up first: without one nothing changes.
    auto id = mediator_.listen(listener.kind, std::move(handler));
    if (!id) return;
    const std::uint32_t old = listener.id.exchange(*id);
    if (old != 0) {
        mediator_.unlisten(old);
        TLOG_DEBUG(Lightweight, "覆盖旧的{}监听", listener.label);
    }
}

bool Lightweight::is_in_lightweight_mode() const {
    return state_.load() == LightweightState::In;
}

LightweightState Lightweight::state() const {
    return state_.load();
}

void Lightweight::set_state(LightweightState next) {
    state_.store(next);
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

bool Lightweight::claim(LightweightState from, LightweightState to) {
    return state_.compare_exchange_strong(from, to);
}

asio::awaitable<void> Lightweight::refresh_lightweight_tray_state() {
    if (auto st = co_await tray_.update_menu(); !st)
        TLOG_WARN(Lightweight, "更新托盘轻量模式状态失败: {}", st.error());
}

asio::awaitable<bool> Lightweight::entry_lightweight_mode() {
    if (!claim(LightweightState::Normal, LightweightState::In)) {
        TLOG_DEBUG(Lightweight, "无需进入轻量模式，跳过调用");
        co_await refresh_lightweight_tray_state();
        co_return false;
    }
    set_state(LightweightState::In);
    mediator_.destroy_main_window();
    cancel_light_weight_timer();
    co_await refresh_lightweight_tray_state();
    co_return true;
}

asio::awaitable<bool> Lightweight::exit_lightweight_mode() {
    if (!claim(LightweightState::In, LightweightState::Exiting)) {
        TLOG_DEBUG(Lightweight, "轻量模式不在退出条件（可能已退出或正在退出），跳过调用");
        co_await refresh_lightweight_tray_state();
        co_return false;
    }
    set_state(LightweightState::Exiting);
    co_await mediator_.show_main_window();
    if (co_await auto_mode_on(tray_.config())) {
        add_window_close_listener();
        add_window_focus_listener();
    }
    cancel_light_weight_timer();
    set_state(LightweightState::Normal);
    co_await refresh_lightweight_tray_state();
    co_return true;
}

asio::awaitable<void> Lightweight::enable_auto_light_weight_mode() {
    co_await mediator_.init_timer();
    TLOG_INFO(Lightweight, "开启自动轻量模式");
    add_window_close_listener();
    add_window_focus_listener();
}

void Lightweight::disable_auto_light_weight_mode() {
    TLOG_INFO(Lightweight, "关闭自动轻量模式");
    cancel_light_weight_timer();
    remove_window_listeners(close_);
    remove_window_listeners(focus_);
}

asio::awaitable<void> Lightweight::setup_light_weight_timer() {
    const std::uint64_t minutes = co_await committed_minutes(tray_.config());
    std::optional<utils::oneshot::OneShot<bool>> receiver;
    {
        std::lock_guard lock(slot_mutex_);
        if (ending_) co_return;
        if (slot_) {
            TLOG_DEBUG(Lightweight, "Lightweight mode timer already exists, skipping setup");
            co_return;
        }
        slot_.emplace(mediator_.task_executor());
        receiver = *slot_;
    }
    spawn(timer_task(minutes, std::move(*receiver)));
    TLOG_INFO(Lightweight, "Lightweight mode timer set, entering lightweight mode in {} minutes",
              minutes);
}

void Lightweight::cancel_light_weight_timer() {
    std::optional<utils::oneshot::OneShot<bool>> sender;
    {
        std::lock_guard lock(slot_mutex_);
        sender.swap(slot_);
    }
    if (!sender) return;
    (void)sender->send(true);
    TLOG_DEBUG(Timer, "Timer cancelled");
}

void Lightweight::on_close_requested() {
    spawn(setup_light_weight_timer());
    TLOG_INFO(Lightweight, "监听到关闭请求，开始轻量模式计时");
}

void Lightweight::on_main_window_focus() {
    cancel_light_weight_timer();
    TLOG_DEBUG(Lightweight, "监听到窗口获得焦点，取消轻量模式计时");
}

void Lightweight::add_window_close_listener() {
    add_listener(close_, [this] { on_close_requested(); });
}

void Lightweight::add_window_focus_listener() {
    add_listener(focus_, [this] { on_main_window_focus(); });
}

void Lightweight::remove_window_listeners(WindowListener& listener) {
    const std::uint32_t old = listener.id.exchange(0);
    if (old == 0) return;
    mediator_.unlisten(old);
    TLOG_DEBUG(Lightweight, "取消了{}监听", listener.label);
}

}  // namespace core::lightweight
