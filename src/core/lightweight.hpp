// Lightweight mode: the main window goes away, the tray and the core stay.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/seam.hpp"

namespace core::lightweight {

// True while lightweight mode is active.
bool is_in_lightweight_mode();

// Arms the automatic mode (the window layer attaches its listener) and says so.
void enable_auto_light_weight_mode();
// Disarms it: the pending timer is cancelled and the main window no longer followed.
void disable_auto_light_weight_mode();
bool auto_light_weight_mode_armed();
// Closes the main window; does nothing when the mode is already active.
boost::asio::awaitable<void> entry_lightweight_mode();
// Brings the main window back and leaves the mode.
boost::asio::awaitable<void> exit_lightweight_mode();

// What the automatic mode follows of the main window.
enum class MainWindowEvent { CloseRequested, FocusGained, FocusLost };

// The automatic mode's listener on the main window: a close starts the timer of
// `auto_light_weight_minutes`, gaining the focus cancels it.
void on_main_window_event(MainWindowEvent event);
void cancel_timer();

// What the mode does to the main window; the window layer implements it.
class Mediator {
  public:
    virtual ~Mediator() = default;
    // Takes the main window off the screen.
    virtual void close_main_window() = 0;
    // Brings the main window back, making it again when it is gone.
    virtual boost::asio::awaitable<void> show_main_window() = 0;
    // From now on hands the main window's events to on_main_window_event.
    virtual void watch_main_window() = 0;
};
extern base::Seam<Mediator> mediator;

}  // namespace core::lightweight
