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
// Brings the table in line with a new list of "function,key" entries: keys gone or bound
// to another function are dropped, new ones added; an unknown function fails.
boost::asio::awaitable<base::Status> update(std::vector<std::string> hotkeys);
// (function, key) of every registered shortcut, in registration order.
std::vector<std::pair<std::string, std::string>> registered();

}  // namespace core::hotkey
