// What the application does with the desktop shell's run events: ready, exit requests,
// the end of the loop (quit or session end) and the main window's close and focus.
#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "feat/window.hpp"

namespace shell {
struct RunEvent;
struct WindowEvent;
}  // namespace shell

namespace app_lib::event_handlers {

// How long the loop's end waits for the session-end clean-up.
inline constexpr std::chrono::seconds kSessionCleanupWait{3};

// Main thread only, one event at a time; never fails.
void handle_run_event(const shell::RunEvent& event);

// A close request of "main": hidden instead, unless the application is exiting.
void hide_main_window_on_close(const shell::WindowEvent& event);
// Hotkeys follow the focus when they are not meant to work everywhere.
void spawn_hotkey_refresh(bool focused);
boost::asio::awaitable<void> hotkey_refresh_task(bool focused);

// Whether the committed settings want hotkeys everywhere (absent counts as yes).
boost::asio::awaitable<bool> global_hotkeys_enabled();

// What the handler reaches elsewhere; unset members use the application's own.
struct Hooks {
    // Runs quit to completion, blocking the calling thread.
    std::function<void()> run_quit;
    std::function<boost::asio::awaitable<feat::window::CleanupOutcome>()> session_cleanup;
    // The last words: "Application exited" and the log flush.
    std::function<void()> exited;
    // Hides the window "main" when there is one.
    std::function<void()> hide_main_window;
    std::function<boost::asio::awaitable<void>()> register_hotkeys;
    std::function<base::Status()> unregister_hotkeys;
};
void set_hooks(Hooks hooks);

}  // namespace app_lib::event_handlers
