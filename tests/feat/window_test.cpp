#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>

#include "base/clock.hpp"
#include "core/notify/handle.hpp"
#include "feat/window.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"

namespace {

using namespace std::chrono_literals;
using core::notify::handle::Handle;
using feat::window::CleanupOutcome;

// Records what leaving did, in order.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> steps;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(s));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return steps;
    }
};

class LeavingTest : public ::testing::Test {
  protected:
    void SetUp() override { install(base::Status{}); }
    void TearDown() override { tw_test::latest_manager().notice_handle().set_exiting(false); }
    // The core stop answers `stop`; the shell takes the exit request when `shell_takes`.
    void install(base::Status stop, bool shell_takes = true) {
        auto j = journal;
        leaving.save_drafts_fn = [j]() -> boost::asio::awaitable<void> {
            j->add("save");
            co_return;
        };
        leaving.stop_core_fn = [j, stop]() -> boost::asio::awaitable<base::Status> {
            j->add(tw_test::latest_manager().notice_handle().is_exiting() ? "stop (exiting)"
                                                                          : "stop");
            co_return stop;
        };
        leaving.stop_server_fn = [j] { j->add("server"); };
        leaving.request_exit_fn = [j, shell_takes](int code) {
            j->add("exit " + std::to_string(code));
            return shell_takes;
        };
        leaving.exit_now_fn = [j](int code) { j->add("exit now " + std::to_string(code)); };
    }
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    tw_test::TestLeaving leaving;
};

TEST_F(LeavingTest, CleanQuitSavesStopsClosesTheServerAndExitsZero) {
    tw_test::LogCapture log;
    tw_test::block_on(feat::window::quit());
    EXPECT_EQ(journal->all(),
              (std::vector<std::string>{"save", "stop (exiting)", "server", "exit 0"}));
    EXPECT_TRUE(tw_test::latest_manager().notice_handle().is_exiting());
    EXPECT_TRUE(log.contains(
        "[System] Interactive cleanup complete - core stopped: true, all cleanup successful: true"))
        << log.text();
}

TEST_F(LeavingTest, AFailedCoreStopKeepsTheServerClearsTheFlagAndAsksForOne) {
    install(base::fail("core did not stop"));
    const CleanupOutcome outcome = tw_test::block_on(feat::window::interactive_cleanup());
    EXPECT_FALSE(outcome.core_stopped);
    EXPECT_FALSE(outcome.all_cleanup_successful);
    EXPECT_FALSE(tw_test::latest_manager().notice_handle().is_exiting())
        << "the application keeps working";

    journal->steps.clear();
    tw_test::block_on(feat::window::quit());
    // The server stays up: the exit may still be refused, and then the process serves on.
    EXPECT_EQ(journal->all(), (std::vector<std::string>{"save", "stop (exiting)", "exit 1"}));
}

TEST_F(LeavingTest, AShellThatCannotTakeTheRequestEndsTheProcessAtOnce) {
    install(base::Status{}, false);
    tw_test::block_on(feat::window::quit());
    EXPECT_EQ(journal->all().back(), "exit now 0");
}

// The session-end stop on the manual clock: a stop that outlasts its limit is left behind.
TEST_F(LeavingTest, SessionEndCleanUpGivesTheCoreStopTwoSeconds) {
    base::ManualClock clock;
    base::ScopedTimeSource manual(clock);
    std::promise<void> stop_finished;
    leaving.save_drafts_fn = nullptr;
    leaving.stop_server_fn = nullptr;
    leaving.stop_core_fn = [&stop_finished]() -> boost::asio::awaitable<base::Status> {
        co_await base::sleep_for(10s);
        stop_finished.set_value();
        co_return base::Status{};
    };

    tw_test::LogCapture log;
    std::promise<CleanupOutcome> result;
    auto outcome = result.get_future();
    boost::asio::co_spawn(
        tw_test::test_runtime().task_executor(), feat::window::session_ending_cleanup(),
        [&result](std::exception_ptr, CleanupOutcome o) { result.set_value(std::move(o)); });
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (clock.sleepers() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    ASSERT_EQ(clock.sleepers(), 2u);
    clock.advance(1999ms);
    EXPECT_EQ(outcome.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    const CleanupOutcome got = outcome.get();
    EXPECT_FALSE(got.core_stopped);
    EXPECT_FALSE(got.all_cleanup_successful);
    EXPECT_TRUE(log.contains("[System] Starting bounded session-ending best-effort cleanup"));
    EXPECT_TRUE(log.contains(
        "[System] Session-ending best-effort core stop timed out after 2 seconds; OS or session "
        "exit is already in progress"))
        << log.text();
    EXPECT_TRUE(
        log.contains("[System] Session-ending best-effort cleanup finished - core stopped: false, "
                     "all cleanup successful: false"));
    // The abandoned stop still runs to its end.
    clock.advance(8s);
    stop_finished.get_future().get();
}

TEST_F(LeavingTest, SessionEndCleanUpReportsAStopThatFailsOrSucceeds) {
    tw_test::LogCapture failing_log;
    install(base::fail(base::Error("pipe closed")));
    EXPECT_FALSE(tw_test::block_on(feat::window::session_ending_cleanup()).core_stopped);
    EXPECT_TRUE(failing_log.contains(
        "Session-ending best-effort core stop failed; OS or session exit is already in "
        "progress: pipe closed"))
        << failing_log.text();

    install(base::Status{});
    const CleanupOutcome ok = tw_test::block_on(feat::window::session_ending_cleanup());
    EXPECT_TRUE(ok.core_stopped);
    EXPECT_TRUE(ok.all_cleanup_successful);
}

}  // namespace
