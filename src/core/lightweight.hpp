// Lightweight mode: the main window goes away, the tray and the core stay.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

namespace shell {
struct WindowEvent;
}

namespace core::lightweight {

// True while lightweight mode is active.
bool is_in_lightweight_mode();

// Arms the automatic mode (the window layer attaches its listeners) and says so.
void enable_auto_light_weight_mode();
// Closes the main window; does nothing when the mode is already active.
boost::asio::awaitable<void> entry_lightweight_mode();
// Brings the main window back and leaves the mode.
boost::asio::awaitable<void> exit_lightweight_mode();

// The automatic mode's listener on the main window: a close starts the timer of
// `auto_light_weight_minutes`, gaining the focus cancels it.
void on_main_window_event(const shell::WindowEvent& event);
void cancel_timer();

// What the mode does to windows and the tray; the window layer installs them.
struct Hooks {
    std::function<void()> close_main_window;
    std::function<boost::asio::awaitable<void>()> show_main_window;
    std::function<void()> cancel_timer;
    std::function<boost::asio::awaitable<void>()> refresh_tray;
};
void set_hooks(Hooks hooks);

}  // namespace core::lightweight
