// The main window as the tray, the hotkeys, lightweight mode and a second instance see
// it: its state, hiding, activating, showing (made again when gone), destroying and the
// dashboard toggle, under one rate limit on window operations.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace core::lightweight {
class Lightweight;
}

namespace shell {
class Window;
}

namespace config::config {
class Config;
}

namespace app_lib::window_manager {

enum class WindowState { VisibleFocused, VisibleUnfocused, Minimized, Hidden, NotExist };
enum class WindowOperationResult {
    Success,
    Shown,
    Hidden,
    Created,
    Destroyed,
    Failed,
    NoAction,
    NoActionNeeded
};

std::string_view name(WindowState state);
std::string_view name(WindowOperationResult result);

// Window operations closer together than this are refused.
inline constexpr std::chrono::milliseconds kOperationInterval{625};

// Main thread only, like the windows themselves.
// The window "main" (or nothing) and its state.
std::pair<shell::Window*, WindowState> get_main_window();
// "窗口状态: ..." with the visible, focused and minimized flags, for the debug log.
std::string get_main_window_state();
WindowOperationResult hide_main_window(shell::Window* window);
// Unminimizes, shows, focuses and briefly raises above the others: Success or Failed.
WindowOperationResult activate_main_window(shell::Window* window);
// The state of a given window; a query the window cannot answer counts as "no".
WindowState state_of(const shell::Window* window);

// From a task:
// Asks the main thread to destroy the window "main" when it exists; returns at once.
void destroy_main_window();

// The operations under the rate limit, one for the application: the tray, the hotkeys,
// lightweight mode and a second instance all count against it.
class WindowManager {
  public:
    explicit WindowManager(config::config::Config& configuration) noexcept
        : config_(configuration) {}

    // False within kOperationInterval of the last allowed operation (by the wall clock).
    bool allow_window_operation();

    // From a task:
    // Brings the window to the user: made when gone (Created), activated when hidden,
    // minimized or unfocused (Success), left alone when visible and focused or refused by
    // the rate limit (NoActionNeeded).
    boost::asio::awaitable<WindowOperationResult> show_main_window();
    // The dashboard hotkey: leaves lightweight mode, or hides a visible window, activates a
    // hidden or minimized one and makes a missing one.
    boost::asio::awaitable<void> toggle_dashboard(core::lightweight::Lightweight& lightweight);

  private:
    config::config::Config& config_;
    std::atomic<std::int64_t> last_operation_ms_{0};
};

}  // namespace app_lib::window_manager
