// What the configuration module tells the interface and the tray: in-app notices, the
// coalesced refresh announcements and the tray menu update. The event and tray layers
// above implement it; the application installs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/seam.hpp"

namespace config::announce {

// Which part of the configuration the interface should read again.
enum class RefreshKind { RuruvConfig = 0, PelmarConfig = 1, Profiles = 2, ProxyConfig = 3 };

class Announcer {
  public:
    virtual ~Announcer() = default;
    // "pelmar://notice-message" with [status, message].
    virtual void notice_message(std::string_view status, std::string message) = 0;
    virtual void queue_refresh(RefreshKind kind) = 0;
    virtual boost::asio::awaitable<base::Status> update_tray_menu() = 0;
};

extern base::Seam<Announcer> announcer;

inline void notice_message(std::string_view status, std::string message) {
    announcer->notice_message(status, std::move(message));
}
inline void queue_refresh(RefreshKind kind) {
    announcer->queue_refresh(kind);
}
inline boost::asio::awaitable<base::Status> update_tray_menu() {
    return announcer->update_tray_menu();
}

// The in-app notice status of a user's file that could not be used and was kept aside.
inline constexpr std::string_view kFileKeptStatus = "config_file::kept_aside";

}  // namespace config::announce
