// Desktop notifications: one title and body per kind, in the current language.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace core::notify::desktop {

// The kinds of notification, with what each carries.
struct DashboardToggled {};
struct RuruvModeChanged {
    std::string mode;  // fills "{mode}" in the body as it stands ("Rule", "Global", ...)
};
struct SystemProxyToggled {
    bool enabled = false;
};
struct SystemProxyFailed {};
struct SystemProxyGuardStopped {};
struct TunModeToggled {
    bool enabled = false;
};
struct LightweightModeEntered {};
struct ProfilesReactivated {};
struct AppQuit {};

using NotificationEvent = std::variant<DashboardToggled, RuruvModeChanged, SystemProxyToggled,
                                       SystemProxyFailed, SystemProxyGuardStopped, TunModeToggled,
                                       LightweightModeEntered, ProfilesReactivated, AppQuit>;

// The kind's name in the text keys ("dashboardToggled", ...).
std::string_view kind_name(const NotificationEvent& event);

struct TextKeys {
    std::string title;
    std::string body;
};
// "notifications.<kind>.title" and ".body"; the two toggles take ".on" or ".off" as body.
TextKeys text_keys(const NotificationEvent& event);

// Where notifications go.
class Notifier {
  public:
    virtual ~Notifier() = default;
    // A failure when the desktop could not show it.
    virtual base::Status show(const std::string& title, const std::string& body) = 0;
};

// The desktop's own notifications (libnotify).
class LibnotifyNotifier final : public Notifier {
  public:
    base::Status show(const std::string& title, const std::string& body) override;
};

// Desktop notifications through the notifier it is built with.
class Desktop {
  public:
    explicit Desktop(Notifier& notifier) : notifier_(notifier) {}
    // Shows the notification in the current language. The desktop call runs on the
    // blocking pool; a desktop that cannot show it (no notification server, no session
    // bus) is only logged.
    boost::asio::awaitable<void> notify_event(NotificationEvent event);
    // One notification as it stands, on the calling thread.
    base::Status show(const std::string& title, const std::string& body) {
        return notifier_.show(title, body);
    }

  private:
    Notifier& notifier_;
};

}  // namespace core::notify::desktop
