// Global shortcuts through the desktop's GlobalShortcuts portal, on a private session bus
// (the test runs under dbus-run-session with no service activation): first with nothing
// owning the portal's name, then with the stand-in portal, which plays the user's key
// presses when asked.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdk.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shortcuts_portal.hpp"
#include "shell/portal_keys.hpp"
#include "support/line_child.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path standin_path() {
    if (const char* b = std::getenv("TARNWICK_BINARY_DIR"))
        return fs::path(b) / "tests/standins/portal/standin-portal";
    return fs::read_symlink("/proc/self/exe").parent_path() / "standins/portal/standin-portal";
}

// The stand-in as a child.
class StandinPortal : public tw_test::LineChild {
  public:
    StandinPortal() : LineChild(standin_path().string()) {}
};

// What the shortcuts' handlers heard, in order.
class Heard {
  public:
    std::function<void(bool)> handler(const std::string& name) {
        return [this, name](bool pressed) {
            std::lock_guard lock(mutex_);
            seen_.push_back(name + (pressed ? " pressed" : " released"));
            changed_.notify_all();
        };
    }
    // Waits until `count` events were heard (or the time ran out) and gives them.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return seen_.size() >= count; });
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

shell::PortalKeys::Options run_here() {
    return {.post = [](std::function<void()> fn) { fn(); }, .portal = {.answer_wait = 20s}};
}

TEST(PortalShortcuts, WithoutAPortalTheCallerGrabsAnotherWay) {
    auto opened = platform::portal::GlobalShortcuts::open({}, {.answer_wait = 20s});
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().chained().find("the desktop's portal offers no global shortcuts"),
              std::string::npos)
        << opened.error().chained();
    shell::PortalKeys keys(run_here());
    Heard heard;
    EXPECT_EQ(keys.grab({GDK_CONTROL_MASK | GDK_SHIFT_MASK, GDK_KEY_d}, heard.handler("d")),
              std::nullopt);
    EXPECT_FALSE(keys.release({GDK_CONTROL_MASK | GDK_SHIFT_MASK, GDK_KEY_d}));
}

TEST(PortalShortcuts, ABoundShortcutsActivationRunsItsHandlerUntilReleased) {
    StandinPortal portal;
    ASSERT_TRUE(portal.started());
    ASSERT_EQ(portal.next_line(), "ready");
    Heard heard;
    const shell::Accelerator toggle{GDK_CONTROL_MASK | GDK_SHIFT_MASK, GDK_KEY_d};
    const shell::Accelerator mode{GDK_MOD1_MASK | GDK_MOD4_MASK, GDK_KEY_F5};
    {
        shell::PortalKeys keys(run_here());
        auto grabbed = keys.grab(toggle, heard.handler("toggle"));
        ASSERT_TRUE(grabbed.has_value());
        ASSERT_TRUE(*grabbed) << grabbed->error().chained();
        const auto session = portal.next_line();
        ASSERT_TRUE(session && session->starts_with("session /org/freedesktop/portal/desktop/"))
            << session.value_or("(nothing)");
        const std::string handle = session->substr(8);
        EXPECT_EQ(portal.next_line(), "bind " + handle + " Control+Shift+d CTRL+SHIFT+d");
        EXPECT_EQ(portal.next_line(), "bound " + handle + " 1");

        // A second grab binds the whole set again.
        grabbed = keys.grab(mode, heard.handler("mode"));
        ASSERT_TRUE(grabbed && *grabbed);
        std::vector<std::string> lines;
        for (int i = 0; i < 3; ++i) lines.push_back(portal.next_line().value_or("(nothing)"));
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"bind " + handle + " Alt+Super+F5 ALT+LOGO+F5",
                                            "bind " + handle + " Control+Shift+d CTRL+SHIFT+d",
                                            "bound " + handle + " 2"}));
        grabbed = keys.grab(mode, heard.handler("mode again"));
        ASSERT_TRUE(grabbed.has_value());
        EXPECT_FALSE(*grabbed) << "a combination held already";

        portal.send("activate Control+Shift+d");
        EXPECT_EQ(portal.next_line(), "activated Control+Shift+d");
        EXPECT_EQ(heard.wait_for(2),
                  (std::vector<std::string>{"toggle pressed", "toggle released"}));
        portal.send("activate Alt+Super+F5");
        EXPECT_EQ(portal.next_line(), "activated Alt+Super+F5");
        EXPECT_EQ(heard.wait_for(4), (std::vector<std::string>{"toggle pressed", "toggle released",
                                                               "mode pressed", "mode released"}));

        // Released: the portal no longer holds it, and nothing runs for it.
        EXPECT_TRUE(keys.release(toggle));
        EXPECT_EQ(portal.next_line(), "bind " + handle + " Alt+Super+F5 ALT+LOGO+F5");
        EXPECT_EQ(portal.next_line(), "bound " + handle + " 1");
        portal.send("activate Control+Shift+d");
        EXPECT_EQ(portal.next_line(), "unknown Control+Shift+d");
        EXPECT_FALSE(keys.release(toggle));
        portal.send("activate Alt+Super+F5");
        EXPECT_EQ(portal.next_line(), "activated Alt+Super+F5");
        EXPECT_EQ(heard.wait_for(6).size(), 6u);
        // Its session ends with it.
        (void)handle;
    }
    const auto closed = portal.next_line();
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->starts_with("closed /org/freedesktop/portal/desktop/session/")) << *closed;
}

}  // namespace
