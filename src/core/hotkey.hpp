// Global hotkeys from the settings' list ("function,key" entries). The table of registered
// shortcuts lives here; grabbing keys from the display server is not built yet.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace core::hotkey {

boost::asio::awaitable<void> init(bool skip);
base::Status unregister_all();
// (function, key) of every registered shortcut, in registration order.
std::vector<std::pair<std::string, std::string>> registered();

}  // namespace core::hotkey
