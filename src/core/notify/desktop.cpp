#include "core/notify/desktop.hpp"

#include <libnotify/notify.h>

#include <mutex>

#include "base/runtime.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"

namespace core::notify::desktop {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// libnotify keeps its name and its D-Bus proxy in globals it does not lock, and drops the
// proxy again when no server answers: two shows at once released the proxy (and the
// connection it held) while the other was still calling through it.
std::mutex libnotify_mutex;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string_view kind_name(const NotificationEvent& event) {
    return std::visit(
        Overloaded{
            [](const DashboardToggled&) { return std::string_view("dashboardToggled"); },
            [](const RuruvModeChanged&) { return std::string_view("ruruvModeChanged"); },
            [](const SystemProxyToggled&) { return std::string_view("systemProxyToggled"); },
            [](const SystemProxyFailed&) { return std::string_view("systemProxyFailed"); },
            [](const SystemProxyGuardStopped&) {
                return std::string_view("systemProxyGuardStopped");
            },
            [](const TunModeToggled&) { return std::string_view("tunModeToggled"); },
            [](const LightweightModeEntered&) {
                return std::string_view("lightweightModeEntered");
            },
            [](const ProfilesReactivated&) { return std::string_view("profilesReactivated"); },
            [](const AppQuit&) { return std::string_view("appQuit"); },
        },
        event);
}

TextKeys text_keys(const NotificationEvent& event) {
    const std::string prefix = fmt::format("notifications.{}.", kind_name(event));
    std::string_view body = "body";
    if (const auto* p = std::get_if<SystemProxyToggled>(&event)) body = p->enabled ? "on" : "off";
    if (const auto* t = std::get_if<TunModeToggled>(&event)) body = t->enabled ? "on" : "off";
    return {prefix + "title", prefix + std::string(body)};
}

base::Status LibnotifyNotifier::show(const std::string& title, const std::string& body) {
    std::lock_guard lock(libnotify_mutex);
    // notify_init only names the application; it is tried again until it took.
    if (!notify_is_initted() && !notify_init("Tarnwick"))
        return base::fail("the notification library could not be initialised");
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    g_object_unref(G_OBJECT(n));
    if (shown) return {};
    std::string why = error != nullptr ? error->message : "the notification was refused";
    if (error != nullptr) g_error_free(error);
    return base::fail(std::move(why));
}

boost::asio::awaitable<void> Desktop::notify_event(NotificationEvent event) {
    const TextKeys keys = text_keys(event);
    std::string title = tarnwick_i18n::translate(keys.title);
    std::string body = tarnwick_i18n::translate(keys.body);
    if (const auto* m = std::get_if<RuruvModeChanged>(&event)) replace_all(body, "{mode}", m->mode);
    auto shown = co_await base::spawn_blocking(
        [this, &title, &body] { return notifier_.show(title, body); });
    if (!shown)
        TLOG_WARN(System, "Failed to show the desktop notification {}: {:#}", kind_name(event),
                  shown.error());
}

}  // namespace core::notify::desktop
