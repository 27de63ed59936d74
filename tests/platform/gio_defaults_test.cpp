#include "platform/gio_defaults.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "netveil/windows.hpp"
#include "shell/desktop_ops.hpp"

namespace {

// What the application's start-up does, then the two first uses that met while a second
// launch brought the window back: the window's colour-scheme question on a task thread and
// a system-proxy read on a blocking one, let go together. A hang ends at the alarm.
[[noreturn]] void first_uses_on_two_threads() {
    ::alarm(60);
    platform::gio::make_defaults();
    auto proxy = netveil::windows::gsettings_backend();
    std::atomic<bool> go{false};
    std::thread theme([&go] {
        while (!go.load()) {
        }
        (void)shell::system_uses_light_theme();
    });
    std::thread read([&go, &proxy] {
        while (!go.load()) {
        }
        (void)proxy->get_system_proxy();
    });
    go.store(true);
    theme.join();
    read.join();
    std::_Exit(0);
}

// Each attempt is a fresh process (the threadsafe style runs the program anew), so both
// defaults are still to be made; without them made first, a third of the attempts hung.
TEST(GioDefaults, FirstSettingsUsesOnTwoThreadsAtOnceEndInEveryFreshProcess) {
    if (netveil::windows::gsettings_backend() == nullptr)
        GTEST_SKIP() << "the GSettings schema org.gnome.system.proxy is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int attempt = 0; attempt < 40; ++attempt) {
        EXPECT_EXIT(first_uses_on_two_threads(), ::testing::ExitedWithCode(0), "")
            << "attempt " << attempt;
    }
}

}  // namespace
