// Lightweight mode: its state and transitions, and the automatic mode's timer, on the
// manual clock with a stand-in main window.
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "config/config.hpp"
#include "core/lightweight.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace lightweight = core::lightweight;
using lightweight::LightweightState;

class Lightweight : public ::testing::Test {
  protected:
    void SetUp() override {
        own.emplace(window, managed.manager);
        tw_test::test_runtime();
    }
    void TearDown() override {
        own.reset();
        // A cancelled timer leaves the manual clock before the clock goes.
        EXPECT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
    }
    // Waits (bounded) until `pred` holds.
    template <class Pred>
    static bool eventually(Pred pred) {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= give_up) return false;
            std::this_thread::yield();
        }
        return true;
    }
    void auto_mode(const std::string& extra = "") {
        home.write("pelmar.yaml", "enable_auto_light_weight_mode: true\n" + extra);
        tw_test::block_on(own->mode.enable_auto_light_weight_mode());
    }
    bool entry() { return tw_test::block_on(own->mode.entry_lightweight_mode()); }
    bool exit() { return tw_test::block_on(own->mode.exit_lightweight_mode()); }

    tw_test::TempAppHome home;
    base::ManualClock clock;
    base::ScopedTimeSource manual{clock};
    tw_test::CountingLightweightWindow window;
    // The manager the lightweight mode's tray shows.
    tw_test::TestManager managed;
    std::optional<tw_test::OwnLightweight> own;
};

TEST_F(Lightweight, TheTransitionsClaimTheirStateOnce) {
    EXPECT_EQ(own->mode.state(), LightweightState::Normal);
    EXPECT_FALSE(own->mode.is_in_lightweight_mode());
    tw_test::LogCapture log;
    EXPECT_FALSE(exit());
    EXPECT_TRUE(
        log.contains("[Lightweight] 轻量模式不在退出条件（可能已退出或正在退出），跳过调用"));

    EXPECT_TRUE(entry());
    EXPECT_TRUE(own->mode.is_in_lightweight_mode());
    EXPECT_FALSE(window.exists()) << "the window is destroyed, not hidden";
    EXPECT_TRUE(log.contains("[Lightweight] 轻量模式已开启"));
    EXPECT_FALSE(entry());
    EXPECT_TRUE(log.contains("[Lightweight] 无需进入轻量模式，跳过调用"));
    EXPECT_EQ(window.closes.load(), 1);

    // While leaving, neither transition can be claimed and the mode counts as off.
    own->mode.set_state(LightweightState::Exiting);
    EXPECT_FALSE(own->mode.is_in_lightweight_mode());
    EXPECT_FALSE(entry());
    EXPECT_FALSE(exit());
    own->mode.set_state(LightweightState::In);

    EXPECT_TRUE(exit());
    EXPECT_TRUE(window.exists());
    EXPECT_EQ(window.shows.load(), 1);
    EXPECT_EQ(own->mode.state(), LightweightState::Normal);
    EXPECT_TRUE(log.contains("[Lightweight] 正在退出轻量模式"));
    EXPECT_TRUE(log.contains("[Lightweight] 轻量模式已关闭"));
}

TEST_F(Lightweight, AClosedWindowEntersAfterTheMinutesAndASecondCloseKeepsTheDeadline) {
    auto_mode("auto_light_weight_minutes: 10\n");
    EXPECT_EQ(window.listeners(), 2u);
    EXPECT_EQ(window.timer_inits.load(), 1);
    tw_test::LogCapture log;
    window.close();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    clock.advance(6min);
    window.close();
    ASSERT_TRUE(eventually(
        [&] { return log.contains("Lightweight mode timer already exists, skipping setup"); }));
    clock.advance(4min - 1s);
    EXPECT_FALSE(own->mode.is_in_lightweight_mode());
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return own->mode.is_in_lightweight_mode(); }))
        << "the first close's deadline holds";
    ASSERT_TRUE(eventually([&] { return !window.exists(); }));
    EXPECT_TRUE(log.contains("[Timer] Lightweight mode timer expired, entering lightweight mode"));
    EXPECT_TRUE(log.contains("entering lightweight mode in 10 minutes"));
    // The expired timer is no longer pending: the next set-up arms a fresh one.
    tw_test::block_on(own->mode.setup_light_weight_timer());
    EXPECT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
}

TEST_F(Lightweight, FocusCancelsTheTimerAndALaterCloseStartsAFreshOne) {
    auto_mode();
    tw_test::LogCapture log;
    window.close();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    clock.advance(9min);
    window.focus();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
    EXPECT_TRUE(log.contains("[Timer] Timer cancelled"));
    ASSERT_TRUE(eventually(
        [&] { return log.contains("Received cancel signal, stopping lightweight mode timer"); }));

    window.close();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    // The set-up logs after it has handed the timer over, so the line may come a moment later.
    EXPECT_TRUE(eventually([&] { return log.contains("entering lightweight mode in 10 minutes"); }))
        << "unset: 10";
    clock.advance(9min);
    EXPECT_FALSE(own->mode.is_in_lightweight_mode()) << "a fresh 10 minutes";
    clock.advance(1min);
    ASSERT_TRUE(eventually([&] { return own->mode.is_in_lightweight_mode(); }));
}

TEST_F(Lightweight, ZeroMinutesEntersAtOnce) {
    auto_mode("auto_light_weight_minutes: 0\n");
    window.close();
    ASSERT_TRUE(eventually([&] { return own->mode.is_in_lightweight_mode(); }));
}

TEST_F(Lightweight, LeavingWithTheAutomaticModeAttachesFreshListeners) {
    auto_mode();
    const auto close_id = own->mode.close_listener().id.load();
    ASSERT_NE(close_id, 0u);
    EXPECT_TRUE(entry());
    EXPECT_EQ(window.listeners(), 0u) << "they went with the window";
    EXPECT_EQ(own->mode.close_listener().id.load(), close_id) << "the records keep the ids";

    tw_test::LogCapture log;
    EXPECT_TRUE(exit());
    EXPECT_EQ(window.listeners(), 2u);
    EXPECT_NE(own->mode.close_listener().id.load(), close_id);
    EXPECT_TRUE(log.contains("[Lightweight] 覆盖旧的窗口关闭监听"));
    EXPECT_TRUE(log.contains("[Lightweight] 覆盖旧的窗口焦点监听"));

    // The fresh listeners work: a close starts the timer.
    window.close();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
}

TEST_F(Lightweight, SwitchingOffCancelsTheTimerAndForgetsTheListeners) {
    auto_mode();
    window.close();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    tw_test::LogCapture log;
    own->mode.disable_auto_light_weight_mode();
    EXPECT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
    EXPECT_EQ(window.listeners(), 0u);
    EXPECT_TRUE(log.contains("[Lightweight] 关闭自动轻量模式"));
    EXPECT_TRUE(log.contains("[Lightweight] 取消了窗口关闭监听"));
    window.close();
    EXPECT_EQ(clock.sleepers(), 0u) << "nothing listens any more";

    // Off while in lightweight mode: no window, but the ids still cleared and logged.
    auto_mode();
    EXPECT_TRUE(entry());
    tw_test::LogCapture off;
    own->mode.disable_auto_light_weight_mode();
    EXPECT_EQ(off.count("取消了"), 2u);
    EXPECT_EQ(own->mode.focus_listener().id.load(), 0u);
}

TEST_F(Lightweight, WithoutAWindowNoListenerIsAttached) {
    EXPECT_TRUE(entry());
    auto_mode();
    EXPECT_EQ(own->mode.close_listener().id.load(), 0u);
    EXPECT_EQ(window.listeners(), 0u);
}

}  // namespace
