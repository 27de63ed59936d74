// The main window as the tray and hotkeys see it: its state, hiding and bringing it to
// the front, and a rate limit on window operations.
#pragma once

#include <chrono>
#include <string_view>
#include <utility>

namespace shell {
class Window;
}

namespace app_lib::window_manager {

enum class WindowState { VisibleFocused, VisibleUnfocused, Minimized, Hidden, NotExist };
enum class WindowOperationResult { Shown, Hidden, Created, Destroyed, Failed, NoAction };

std::string_view name(WindowState state);
std::string_view name(WindowOperationResult result);

// Window operations closer together than this are refused.
inline constexpr std::chrono::milliseconds kOperationInterval{625};

// Main thread only, like the windows themselves.
// The window "main" (or nothing) and its state.
std::pair<shell::Window*, WindowState> get_main_window();
WindowOperationResult hide_main_window(shell::Window* window);
// Shows, focuses and raises the window.
WindowOperationResult activate_main_window(shell::Window* window);
// False within kOperationInterval of the last allowed operation (by the wall clock).
bool allow_window_operation();

// The state of a given window; a query the window cannot answer counts as "no".
WindowState state_of(const shell::Window* window);

}  // namespace app_lib::window_manager
