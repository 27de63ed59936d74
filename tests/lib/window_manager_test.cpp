#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "lib/window_manager.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
namespace wm = app_lib::window_manager;

TEST(WindowManager, NoWindowIsNoStateAndNoOperation) {
    EXPECT_EQ(wm::state_of(nullptr), wm::WindowState::NotExist);
    EXPECT_EQ(wm::hide_main_window(nullptr), wm::WindowOperationResult::Failed);
    EXPECT_EQ(wm::activate_main_window(nullptr), wm::WindowOperationResult::Failed);
}

TEST(WindowManager, OperationsCloserThan625MillisecondsAreRefused) {
    base::ManualClock clock;
    base::ScopedTimeSource manual(clock);
    clock.set_wall(std::chrono::system_clock::time_point(1'000'000s));
    EXPECT_TRUE(wm::allow_window_operation());
    clock.set_wall(std::chrono::system_clock::time_point(1'000'000s + 624ms));
    tw_test::LogCapture log;
    EXPECT_FALSE(wm::allow_window_operation());
    EXPECT_TRUE(log.contains("[Window] window operation rate limited"));
    clock.set_wall(std::chrono::system_clock::time_point(1'000'000s + 625ms));
    EXPECT_TRUE(wm::allow_window_operation());
    // A clock that went back is no reason to refuse.
    clock.set_wall(std::chrono::system_clock::time_point(999'000s));
    EXPECT_TRUE(wm::allow_window_operation());
}

}  // namespace
