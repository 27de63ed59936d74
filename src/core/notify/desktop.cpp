#include "core/notify/desktop.hpp"

#include <utility>

#include <libnotify/notify.h>

#include "i18n/i18n.hpp"
#include "logging/log.hpp"

namespace core::notify::desktop {

namespace {

class DesktopNotifier final : public Notifier {
  public:
    bool show(const std::string& title, const std::string& body) override {
        static const bool ready = notify_init("Tarnwick");
        if (!ready) return false;
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        GError* error = nullptr;
        const bool shown = notify_notification_show(n, &error);
        if (error != nullptr) g_error_free(error);
        g_object_unref(G_OBJECT(n));
        return shown;
    }
};

DesktopNotifier g_desktop_notifier;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

}  // namespace

std::string_view kind_name(NotificationEvent kind) {
    switch (kind) {
        case NotificationEvent::DashboardToggled:
            return "dashboardToggled";
        case NotificationEvent::RuruvModeChanged:
            return "ruruvModeChanged";
        case NotificationEvent::LightweightModeEntered:
            return "lightweightModeEntered";
        case NotificationEvent::ProfilesReactivated:
            return "profilesReactivated";
    }
    return "dashboardToggled";
}

constinit base::Seam<Notifier> notifier{"core::notify::desktop::notifier", &g_desktop_notifier};

void notify_event(NotificationEvent kind, std::optional<std::string> argument) {
    const std::string key = fmt::format("notifications.{}", kind_name(kind));
    const std::string title = tarnwick_i18n::translate(key + ".title");
    std::string body = tarnwick_i18n::translate(key + ".body");
    if (kind == NotificationEvent::RuruvModeChanged && argument)
        replace_all(body, "{mode}", *argument);
    const bool shown = notifier->show(title, body);
    if (!shown) TLOG_WARN(System, "Failed to show the desktop notification {}", kind_name(kind));
}

}  // namespace core::notify::desktop
