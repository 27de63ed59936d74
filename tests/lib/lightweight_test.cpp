#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "config/config.hpp"
#include "core/lightweight.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace lightweight = core::lightweight;

class AutoLightweightTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config::config::reset_for_tests();
        tw_test::test_runtime();
    }
    void TearDown() override {
        if (lightweight::is_in_lightweight_mode())
            tw_test::block_on(lightweight::exit_lightweight_mode());
        config::config::reset_for_tests();
    }
    void wait_for_sleeper() {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (clock.sleepers() == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        ASSERT_EQ(clock.sleepers(), 1u);
    }
    static lightweight::MainWindowEvent focus(bool on) {
        return on ? lightweight::MainWindowEvent::FocusGained
                  : lightweight::MainWindowEvent::FocusLost;
    }
    int closes() const { return window.closes.load(); }

    tw_test::TempAppHome home;
    base::ManualClock clock;
    base::ScopedTimeSource manual{clock};
    tw_test::CountingLightweightWindow window;
};

TEST_F(AutoLightweightTest, AClosedWindowEntersLightweightModeAfterTheConfiguredMinutes) {
    lightweight::on_main_window_event(lightweight::MainWindowEvent::CloseRequested);
    wait_for_sleeper();
    clock.advance(10min - 1s);
    EXPECT_FALSE(lightweight::is_in_lightweight_mode());
    clock.advance(1s);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // The flag is taken first, then the window closed.
    while (closes() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    EXPECT_TRUE(lightweight::is_in_lightweight_mode());
    EXPECT_EQ(closes(), 1);
}

TEST_F(AutoLightweightTest, GainingTheFocusCancelsTheTimer) {
    lightweight::on_main_window_event(lightweight::MainWindowEvent::CloseRequested);
    wait_for_sleeper();
    lightweight::on_main_window_event(focus(false));  // losing it changes nothing
    lightweight::on_main_window_event(focus(true));
    clock.advance(10min);
    const auto settle = std::chrono::steady_clock::now() + 200ms;
    while (clock.sleepers() > 0 && std::chrono::steady_clock::now() < settle)
        std::this_thread::yield();
    tw_test::block_on(config::config::global());  // the woken task has had its turn on the runtime
    EXPECT_FALSE(lightweight::is_in_lightweight_mode());
    EXPECT_EQ(closes(), 0);
}

TEST_F(AutoLightweightTest, SwitchedOffAClosedWindowStartsNothingUntilSwitchedOnAgain) {
    lightweight::enable_auto_light_weight_mode();
    lightweight::disable_auto_light_weight_mode();
    EXPECT_FALSE(lightweight::auto_light_weight_mode_armed());
    lightweight::on_main_window_event(lightweight::MainWindowEvent::CloseRequested);
    const auto settle = std::chrono::steady_clock::now() + 200ms;
    while (clock.sleepers() == 0 && std::chrono::steady_clock::now() < settle)
        std::this_thread::yield();
    EXPECT_EQ(clock.sleepers(), 0u);

    lightweight::enable_auto_light_weight_mode();
    lightweight::on_main_window_event(lightweight::MainWindowEvent::CloseRequested);
    wait_for_sleeper();
    lightweight::on_main_window_event(focus(true));
}

}  // namespace
