#include "lib/window_manager.hpp"

#include <atomic>
#include <cstdint>

#include "base/clock.hpp"
#include "core/notify/handle.hpp"
#include "lib/app_init.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "shell/manifest.hpp"

namespace app_lib::window_manager {

namespace {

std::atomic<std::int64_t> g_last_operation_ms{0};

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
    }
    return "NoAction";
}

// The shell reports visibility only; minimised and focused read as "no" until it can tell.
WindowState state_of(const shell::Window* window) {
    if (window == nullptr) return WindowState::NotExist;
    if (!window->is_visible()) return WindowState::Hidden;
    return WindowState::VisibleUnfocused;
}

std::pair<shell::Window*, WindowState> get_main_window() {
    shell::App* app = app_lib::app_init::app_handle();
    shell::Window* window =
        app == nullptr ? nullptr : app->get_window(shell::manifest::kMainWindowLabel);
    return {window, state_of(window)};
}

WindowOperationResult hide_main_window(shell::Window* window) {
    if (window == nullptr) return WindowOperationResult::Failed;
    window->hide();
    return WindowOperationResult::Hidden;
}

WindowOperationResult activate_main_window(shell::Window* window) {
    if (window == nullptr) return WindowOperationResult::Failed;
    window->show();
    window->set_focus();
    return WindowOperationResult::Shown;
}

bool allow_window_operation() {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(base::wall_now().time_since_epoch())
            .count();
    std::int64_t last = g_last_operation_ms.load();
    // A clock that went back lets the operation through.
    if (now >= last && now - last < kOperationInterval.count()) {
        TLOG_DEBUG(Window, "window operation rate limited");
        return false;
    }
    return g_last_operation_ms.compare_exchange_strong(last, now);
}

}  // namespace app_lib::window_manager
