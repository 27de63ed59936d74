#include "lib/window_manager.hpp"

#include <atomic>
#include <cstdint>
#include <functional>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "core/lightweight.hpp"
#include "lib/app_init.hpp"
#include "lib/resolve/window.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "shell/main_thread.hpp"
#include "shell/manifest.hpp"

namespace app_lib::window_manager {

namespace asio = boost::asio;

namespace {

// Each answered on the main thread, where the window lives.
asio::awaitable<WindowState> main_state() {
    std::function<WindowState()> job = [] { return get_main_window().second; };
    co_return co_await shell::on_main<WindowState>(std::move(job));
}

}  // namespace

std::string_view name(WindowState state) {
    switch (state) {
        case WindowState::VisibleFocused:
            return "VisibleFocused";
        case WindowState::VisibleUnfocused:
            return "VisibleUnfocused";
        case WindowState::Minimized:
            return "Minimized";
        case WindowState::Hidden:
            return "Hidden";
        case WindowState::NotExist:
            return "NotExist";
    }
    return "NotExist";
}

std::string_view name(WindowOperationResult result) {
    switch (result) {
        case WindowOperationResult::Success:
            return "Success";
        case WindowOperationResult::Shown:
            return "Shown";
        case WindowOperationResult::Hidden:
            return "Hidden";
        case WindowOperationResult::Created:
            return "Created";
        case WindowOperationResult::Destroyed:
            return "Destroyed";
        case WindowOperationResult::Failed:
            return "Failed";
        case WindowOperationResult::NoAction:
            return "NoAction";
        case WindowOperationResult::NoActionNeeded:
            return "NoActionNeeded";
    }
    return "NoAction";
}

WindowState state_of(const shell::Window* window) {
    if (window == nullptr) return WindowState::NotExist;
    const shell::WindowStatus s = window->status();
    if (s.minimized) return WindowState::Minimized;
    if (!s.visible) return WindowState::Hidden;
    return s.focused ? WindowState::VisibleFocused : WindowState::VisibleUnfocused;
}

std::pair<shell::Window*, WindowState> get_main_window() {
    shell::App* app = app_lib::app_init::app_handle();
    shell::Window* window =
        app == nullptr ? nullptr : app->get_window(shell::manifest::kMainWindowLabel);
    return {window, state_of(window)};
}

std::string get_main_window_state() {
    auto [window, state] = get_main_window();
    shell::WindowStatus s;
    if (window != nullptr) s = window->status();
    return fmt::format("窗口状态: {} | 可见: {} | 有焦点: {} | 最小化: {}", name(state),
                       window != nullptr && s.visible, window != nullptr && s.focused,
                       window != nullptr && s.minimized);
}

WindowOperationResult hide_main_window(shell::Window* window) {
    if (window == nullptr) return WindowOperationResult::Failed;
    window->hide();
    return WindowOperationResult::Hidden;
}

WindowOperationResult activate_main_window(shell::Window* window) {
    if (window == nullptr) return WindowOperationResult::Failed;
    TLOG_DEBUG(Window, "开始激活窗口");
    if (window->status().minimized) {
        TLOG_DEBUG(Window, "窗口已最小化，正在取消最小化");
        window->set_minimized(false);
    }
    window->show();
    window->set_focus();
    window->set_always_on_top(true);
    window->set_always_on_top(false);
    TLOG_INFO(Window, "窗口激活成功");
    return WindowOperationResult::Success;
}

bool WindowManager::allow_window_operation() {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(base::wall_now().time_since_epoch())
            .count();
    std::int64_t last = last_operation_ms_.load();
    // A clock that went back lets the operation through.
    if (now >= last && now - last < kOperationInterval.count()) {
        TLOG_DEBUG(Window, "window operation rate limited");
        return false;
    }
    if (!last_operation_ms_.compare_exchange_strong(last, now)) {
        TLOG_DEBUG(Window, "window operation rate limited");
        return false;
    }
    return true;
}

asio::awaitable<WindowOperationResult> WindowManager::show_main_window() {
    if (!allow_window_operation()) co_return WindowOperationResult::NoActionNeeded;
    TLOG_DEBUG(Window, "开始智能显示主窗口");
    if (logging::level_passes(logging::Level::Debug)) {
        std::function<std::string()> job = [] { return get_main_window_state(); };
        const std::string text = co_await shell::on_main<std::string>(std::move(job));
        TLOG_DEBUG(Window, "{}", text);
    }
    const WindowState state = co_await main_state();
    if (state == WindowState::VisibleFocused) {
        TLOG_DEBUG(Window, "窗口已经可见且有焦点，无需操作");
        co_return WindowOperationResult::NoActionNeeded;
    }
    if (state != WindowState::NotExist) {
        std::function<WindowOperationResult()> job = [] {
            auto [window, now] = get_main_window();
            if (now == WindowState::VisibleFocused) {
                TLOG_DEBUG(Window, "窗口在检查期间已变为可见和有焦点状态");
                return WindowOperationResult::NoActionNeeded;
            }
            if (now == WindowState::NotExist) return WindowOperationResult::Failed;
            return activate_main_window(window);
        };
        co_return co_await shell::on_main<WindowOperationResult>(std::move(job));
    }
    TLOG_DEBUG(Window, "窗口不存在，创建新窗口");
    if (co_await resolve::window::create_main_window(config_, true)) {
        TLOG_DEBUG(Window, "窗口创建成功");
        co_await base::sleep_for(std::chrono::milliseconds(50));
        co_return WindowOperationResult::Created;
    }
    TLOG_WARN(Window, "窗口创建失败");
    co_return WindowOperationResult::Failed;
}

void destroy_main_window() {
    shell::App* app = app_lib::app_init::app_handle();
    if (app == nullptr) return;
    shell::App::run_on_main([app] {
        shell::Window* window = app->get_window(shell::manifest::kMainWindowLabel);
        if (window == nullptr) return;
        window->destroy();
        TLOG_INFO(Window, "窗口已摧毁");
    });
}

asio::awaitable<void> WindowManager::toggle_dashboard(core::lightweight::Lightweight& lightweight) {
    if (lightweight.is_in_lightweight_mode()) {
        (void)co_await lightweight.exit_lightweight_mode();
        co_return;
    }
    WindowOperationResult result = WindowOperationResult::NoAction;
    if (allow_window_operation()) {
        const WindowState state = co_await main_state();
        TLOG_DEBUG(Window, "当前状态: {}", name(state));
        switch (state) {
            case WindowState::VisibleFocused:
            case WindowState::VisibleUnfocused:
            case WindowState::Minimized:
            case WindowState::Hidden: {
                std::function<WindowOperationResult()> job = [state] {
                    auto [window, now] = get_main_window();
                    (void)now;
                    if (state == WindowState::VisibleFocused ||
                        state == WindowState::VisibleUnfocused)
                        return hide_main_window(window);
                    return activate_main_window(window) == WindowOperationResult::Success
                               ? WindowOperationResult::Shown
                               : WindowOperationResult::Failed;
                };
                result = co_await shell::on_main<WindowOperationResult>(std::move(job));
                break;
            }
            case WindowState::NotExist:
                TLOG_DEBUG(Window, "窗口不存在，将创建新窗口");
                result = co_await resolve::window::create_main_window(config_, true)
                             ? WindowOperationResult::Created
                             : WindowOperationResult::Failed;
                break;
        }
    }
    TLOG_INFO(Window, "Window toggle result: {}", name(result));
}

}  // namespace app_lib::window_manager
