// Desktop notifications through libnotify on a private session bus (the test runs under
// dbus-run-session with no service activation): first with nothing owning the
// notification name, then with the stand-in notification server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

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

// GLib's warnings and criticals, counted while it lives: a call on a released D-Bus
// connection or proxy shows as one.
class GlibComplaints {
  public:
    GlibComplaints() {
        previous_ = g_log_set_default_handler(
            +[](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
                if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0)
                    static_cast<GlibComplaints*>(data)->count_.fetch_add(1);
                g_log_default_handler(domain, level, message, nullptr);
            },
            this);
    }
    ~GlibComplaints() { g_log_set_default_handler(previous_, nullptr); }
    int count() const { return count_.load(); }

  private:
    GLogFunc previous_;
    std::atomic<int> count_{0};
};

// The application shows each notification on a thread of the blocking pool, so two may be
// shown at once (two hotkeys pressed in a row). With no server each show makes the
// library's connection and gives it up again.
TEST(DesktopNotificationsOnTheBus, NotificationsShownOnSeveralThreadsAtOnceAllFailCleanly) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    GlibComplaints complaints;
    desktop::LibnotifyNotifier libnotify;
    constexpr int kThreads = 6;
    constexpr int kEach = 15;
    std::latch start(kThreads);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kEach; ++i)
                if (!libnotify.show("title", "body")) failed.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), kThreads * kEach) << "nothing owns the notification name";
    EXPECT_EQ(complaints.count(), 0);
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
