#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "shell/window.hpp"
#include "support/log_capture.hpp"
#include "utils/window_manager.hpp"

namespace {

using namespace std::chrono_literals;
namespace wm = utils::window_manager;

class FakeWindow final : public shell::Window {
public:
    const std::string& label() const override { return label_; }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    void set_focus() override { ++focus_requests; }
    void close() override {}
    bool is_visible() const override { return visible; }
    void* native_webview() const override { return nullptr; }
    bool visible = false;
    int focus_requests = 0;

private:
    std::string label_ = "main";
};

TEST(WindowManager, HidingAndActivatingFollowTheWindowsState) {
    FakeWindow w;
    EXPECT_EQ(wm::state_of(nullptr), wm::WindowState::NotExist);
    EXPECT_EQ(wm::state_of(&w), wm::WindowState::Hidden);
    EXPECT_EQ(wm::activate_main_window(&w), wm::WindowOperationResult::Shown);
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.focus_requests, 1);
    EXPECT_EQ(wm::state_of(&w), wm::WindowState::VisibleUnfocused);
    EXPECT_EQ(wm::hide_main_window(&w), wm::WindowOperationResult::Hidden);
    EXPECT_FALSE(w.visible);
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
