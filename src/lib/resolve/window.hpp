// The main window "main": its configuration and its creation from the start-up sequence.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "shell/window.hpp"

namespace app_lib::resolve::window {

shell::WindowConfig main_window_config();

// Creates "main" on the main thread, shown or hidden; true when a window was made (false
// headless, where only the label's token exists, or on failure, which is logged).
boost::asio::awaitable<bool> create_main_window(bool show);

}  // namespace app_lib::resolve::window
