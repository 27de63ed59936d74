#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/notify/desktop.hpp"
#include "i18n/i18n.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"

namespace {

namespace desktop = core::notify::desktop;
using Shown = std::vector<std::pair<std::string, std::string>>;

struct Recorder final : desktop::Notifier {
    Shown shown;
    std::optional<std::string> refuse;
    base::Status show(const std::string& title, const std::string& body) override {
        shown.emplace_back(title, body);
        if (refuse) return base::fail(*refuse);
        return {};
    }
};

class DesktopNotifications : public ::testing::Test {
  protected:
    void TearDown() override { tarnwick_i18n::set_language(tarnwick_i18n::kDefaultLanguage); }
    Recorder recorder;
    desktop::Desktop shown_by{recorder};
};

TEST_F(DesktopNotifications, EveryKindShowsItsEnglishTitleAndBody) {
    tarnwick_i18n::set_language("en");
    const std::vector<std::pair<desktop::NotificationEvent, std::pair<std::string, std::string>>>
        cases = {
            {desktop::DashboardToggled{}, {"Dashboard", "Dashboard visibility has been updated."}},
            {desktop::RuruvModeChanged{"Global"}, {"Mode Switch", "Switched to Global."}},
            {desktop::SystemProxyToggled{true}, {"System Proxy", "System proxy has been enabled."}},
            {desktop::SystemProxyToggled{false},
             {"System Proxy", "System proxy has been disabled."}},
            {desktop::SystemProxyFailed{},
             {"System Proxy",
              "The system proxy could not be changed. Open Tarnwick to see what failed."}},
            {desktop::SystemProxyGuardStopped{},
             {"System Proxy Guard",
              "The system proxy guard has stopped; the proxy setting is no longer watched."}},
            {desktop::TunModeToggled{true}, {"TUN Mode", "TUN mode has been enabled."}},
            {desktop::TunModeToggled{false}, {"TUN Mode", "TUN mode has been disabled."}},
            {desktop::LightweightModeEntered{}, {"Lightweight Mode", "Entered lightweight mode."}},
            {desktop::ProfilesReactivated{}, {"Profiles", "Profile Reactivated."}},
            {desktop::AppQuit{}, {"About to Exit", "Tarnwick is about to exit."}},
        };
    for (const auto& [event, texts] : cases) {
        tw_test::block_on(shown_by.notify_event(event));
        ASSERT_FALSE(recorder.shown.empty());
        EXPECT_EQ(recorder.shown.back(), texts) << desktop::kind_name(event);
    }
    EXPECT_EQ(recorder.shown.size(), cases.size());
}

TEST_F(DesktopNotifications, TheModeFillsEveryPlaceholderInEachLanguage) {
    for (std::string_view language : tarnwick_i18n::supported_languages()) {
        tarnwick_i18n::set_language(language);
        tw_test::block_on(shown_by.notify_event(desktop::RuruvModeChanged{"Direct"}));
        const auto& [title, body] = recorder.shown.back();
        EXPECT_EQ(title,
                  *tarnwick_i18n::table_text(language, "notifications.ruruvModeChanged.title"));
        EXPECT_NE(body.find("Direct"), std::string::npos) << language << ": " << body;
        EXPECT_EQ(body.find("{mode}"), std::string::npos) << language << ": " << body;
    }
    tarnwick_i18n::set_language("zh");
    tw_test::block_on(shown_by.notify_event(desktop::TunModeToggled{true}));
    EXPECT_EQ(recorder.shown.back(),
              (std::pair<std::string, std::string>{"TUN 模式", "TUN 模式已启用。"}));
}

TEST_F(DesktopNotifications, ADesktopThatCannotShowItIsOnlyLogged) {
    tarnwick_i18n::set_language("en");
    recorder.refuse = "org.freedesktop.Notifications was not provided by any .service files";
    tw_test::LogCapture log;
    tw_test::block_on(shown_by.notify_event(desktop::LightweightModeEntered{}));
    EXPECT_EQ(recorder.shown.size(), 1u);
    EXPECT_TRUE(
        log.contains("Failed to show the desktop notification lightweightModeEntered: "
                     "org.freedesktop.Notifications was not provided"))
        << log.text();
}

}  // namespace
