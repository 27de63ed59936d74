// What the configuration module tells the interface and the tray. The window and tray
// layer installs the real senders; until then (and in tests unless a test installs
// recorders) the calls go nowhere.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace config::hooks {

enum class RefreshKind { RuruvConfig = 0, PelmarConfig = 1, Profiles = 2, ProxyConfig = 3 };

struct Hooks {
    std::function<void(std::string_view status, std::string message)> notice_message;
    std::function<void(RefreshKind)> queue_refresh;
    std::function<boost::asio::awaitable<base::Status>()> update_tray_menu;
};

// Replaces every hook at once; an empty member does nothing when called.
void install(Hooks hooks);

void notice_message(std::string_view status, std::string message);
void queue_refresh(RefreshKind kind);
boost::asio::awaitable<base::Status> update_tray_menu();

}  // namespace config::hooks
