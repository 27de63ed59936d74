#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/notify/desktop.hpp"
#include "i18n/i18n.hpp"
#include "support/log_capture.hpp"

namespace {

namespace desktop = core::notify::desktop;
using desktop::NotificationEvent;

TEST(DesktopNotifications, TextsComeFromTheCurrentLanguageWithTheModeFilledIn) {
    tarnwick_i18n::add_text("en", "notifications.ruruvModeChanged.title", "Mode Switched");
    tarnwick_i18n::add_text("en", "notifications.ruruvModeChanged.body",
                            "Switched to {mode}; {mode} it is");
    tarnwick_i18n::add_text("en", "notifications.dashboardToggled.title", "Dashboard");
    tarnwick_i18n::add_text("en", "notifications.dashboardToggled.body",
                            "Shown or hidden, {mode} untouched");
    tarnwick_i18n::set_language("en");
    std::vector<std::pair<std::string, std::string>> shown;
    bool accept = true;
    struct Recorder final : desktop::Notifier {
        std::vector<std::pair<std::string, std::string>>& shown;
        bool& accept;
        Recorder(std::vector<std::pair<std::string, std::string>>& s, bool& a)
            : shown(s), accept(a) {}
        bool show(const std::string& title, const std::string& body) override {
            shown.emplace_back(title, body);
            return accept;
        }
    } recorder(shown, accept);
    base::ScopedInstall<desktop::Notifier> installed(desktop::notifier, recorder);

    desktop::notify_event(NotificationEvent::RuruvModeChanged, "global");
    desktop::notify_event(NotificationEvent::DashboardToggled, "ignored");
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                         {"Mode Switched", "Switched to global; global it is"},
                         {"Dashboard", "Shown or hidden, {mode} untouched"}}));

    accept = false;
    tw_test::LogCapture log;
    desktop::notify_event(NotificationEvent::LightweightModeEntered);
    EXPECT_EQ(shown.back().first, "notifications.lightweightModeEntered.title");
    EXPECT_TRUE(log.contains("Failed to show the desktop notification lightweightModeEntered"))
        << log.text();
}

}  // namespace
