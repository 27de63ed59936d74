// Desktop notifications through libnotify on a private session bus (the test runs under
// dbus-run-session with no service activation): first with nothing owning the
// notification name, then with the stand-in notification server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/notify/desktop.hpp"
#include "i18n/i18n.hpp"
#include "support/async.hpp"
#include "support/line_child.hpp"
#include "support/log_capture.hpp"

extern char** environ;

namespace {

namespace desktop = core::notify::desktop;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path standin_path() {
    if (const char* b = std::getenv("TARNWICK_BINARY_DIR"))
        return fs::path(b) / "tests/standins/notifications/standin-notifications";
    return fs::read_symlink("/proc/self/exe").parent_path() /
           "standins/notifications/standin-notifications";
}

// The stand-in as a child.
class NotificationServer : public tw_test::LineChild {
  public:
    NotificationServer() : LineChild(standin_path().string()) {}
};

TEST(DesktopNotificationsOnTheBus, WithoutANotificationServerTheCallLogsAndReturns) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    tarnwick_i18n::set_language("en");
    tw_test::LogCapture log;
    desktop::LibnotifyNotifier libnotify;
    tw_test::block_on(desktop::Desktop(libnotify).notify_event(desktop::AppQuit{}));
    EXPECT_TRUE(log.contains("Failed to show the desktop notification appQuit: ")) << log.text();
}

TEST(DesktopNotificationsOnTheBus, EachKindArrivesWithTheTextsOfTheCurrentLanguage) {
    NotificationServer server;
    ASSERT_TRUE(server.started()) << standin_path();
    ASSERT_EQ(server.next_line(10s), std::optional<std::string>("ready"));

    const std::vector<desktop::NotificationEvent> events = {desktop::DashboardToggled{},
                                                            desktop::RuruvModeChanged{"Global"},
                                                            desktop::SystemProxyToggled{true},
                                                            desktop::SystemProxyToggled{false},
                                                            desktop::SystemProxyFailed{},
                                                            desktop::SystemProxyGuardStopped{},
                                                            desktop::TunModeToggled{true},
                                                            desktop::TunModeToggled{false},
                                                            desktop::LightweightModeEntered{},
                                                            desktop::ProfilesReactivated{},
                                                            desktop::AppQuit{}};
    tw_test::LogCapture log;
    desktop::LibnotifyNotifier libnotify;
    desktop::Desktop shown_by(libnotify);
    for (std::string_view language : tarnwick_i18n::supported_languages()) {
        tarnwick_i18n::set_language(language);
        for (const auto& event : events) {
            tw_test::block_on(shown_by.notify_event(event));
            const auto keys = desktop::text_keys(event);
            std::string body(*tarnwick_i18n::table_text(language, keys.body));
            if (auto at = body.find("{mode}"); at != std::string::npos)
                body.replace(at, 6, "Global");
            const std::string expected =
                "notify Tarnwick\t" +
                std::string(*tarnwick_i18n::table_text(language, keys.title)) + "\t" + body;
            EXPECT_EQ(server.next_line(10s), std::optional<std::string>(expected))
                << language << " " << desktop::kind_name(event);
        }
    }
    EXPECT_FALSE(log.contains("Failed to show")) << log.text();
}

}  // namespace
