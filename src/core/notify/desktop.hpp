// Desktop notifications: one title and body per kind, in the current language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/seam.hpp"

namespace core::notify::desktop {

enum class NotificationEvent {
    DashboardToggled,
    RuruvModeChanged,
    LightweightModeEntered,
    ProfilesReactivated
};

// The kind's name in the text keys ("dashboardToggled", ...).
std::string_view kind_name(NotificationEvent kind);

// Shows the notification of "notifications.<kind>.title" and ".body"; for a mode change
// the argument replaces "{mode}" in the body. A desktop that cannot show it is only logged.
void notify_event(NotificationEvent kind, std::optional<std::string> argument = std::nullopt);

// Where notifications go. Built in: the desktop's own (libnotify); tests record instead.
class Notifier {
  public:
    virtual ~Notifier() = default;
    // False when the desktop could not show it.
    virtual bool show(const std::string& title, const std::string& body) = 0;
};
extern base::Seam<Notifier> notifier;

}  // namespace core::notify::desktop
