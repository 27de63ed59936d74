// The guard on the manual clock, over a proxy setting kept in memory.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>

#include "base/clock.hpp"
#include "netveil/guard.hpp"
#include "netveil/windows.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/proxy_backend.hpp"

namespace {

using namespace std::chrono_literals;
using netveil::Autoproxy;
using netveil::Zuzudodu;
using netveil::guard::GuardMonitor;
using netveil::guard::GuardState;
using netveil::guard::GuardType;

const Zuzudodu kWanted{"127.0.0.1", "localhost;<local>", 7897, true};

class GuardTest : public ::testing::Test {
  protected:
    void SetUp() override { tw_test::test_runtime(); }

    // The run is waiting on the clock (it registered its next tick).
    void wait_for_sleeper() {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (clock_.sleepers() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_GT(clock_.sleepers(), 0u);
    }
    void wait_for_state(const GuardMonitor& m, GuardState s) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (m.state() != s && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(m.state(), s);
    }
    // Moves the clock a period at a time until `done` holds.
    template <class F>
    void advance_until(std::chrono::nanoseconds step, F done) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < until) {
            if (clock_.sleepers() > 0) clock_.advance(step);
            std::this_thread::yield();
        }
        ASSERT_TRUE(done());
    }
    bool stopped_within(const GuardMonitor& m, std::chrono::nanoseconds limit) {
        return tw_test::block_on(m.wait_stopped(limit));
    }

    base::ManualClock clock_;
    base::ScopedTimeSource time_{clock_};
    std::shared_ptr<tw_test::MemoryProxyBackend> backend_ =
        std::make_shared<tw_test::MemoryProxyBackend>();
    netveil::windows::ProxySettings desktop_{backend_};
};

TEST_F(GuardTest, ChecksAtOnceThenRestoresAChangeWithinItsPeriod) {
    backend_->put(kWanted, {});
    GuardMonitor m(GuardType::zuzudodu(kWanted), 30s, tw_test::test_runtime(), desktop_);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(backend_->wait_reads(1)) << "the first check comes at once, not a period later";
    wait_for_sleeper();
    EXPECT_TRUE(backend_->writes().empty()) << "a setting as wanted is left alone";

    // Another program points the proxy elsewhere.
    backend_->put({"10.0.0.1", "", 8080, true}, {});
    clock_.advance(29s);
    EXPECT_EQ(backend_->reads(), 1u) << "nothing is looked at before the period is over";
    clock_.advance(1s);
    ASSERT_TRUE(backend_->wait_writes(1));
    EXPECT_EQ(backend_->writes().front(), "set_system_proxy " + netveil::debug_form(kWanted));
    EXPECT_EQ(backend_->zuzudodu(), kWanted);

    m.stop();
    EXPECT_TRUE(stopped_within(m, 10s));
    EXPECT_EQ(m.state(), GuardState::Stopped);
}

TEST_F(GuardTest, MissedTicksAreCaughtUpAtOnce) {
    backend_->put(kWanted, {});
    GuardMonitor m(GuardType::zuzudodu(kWanted), 10s, tw_test::test_runtime(), desktop_);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(backend_->wait_reads(1));
    wait_for_sleeper();
    clock_.advance(35s);  // three periods passed while the machine slept
    ASSERT_TRUE(backend_->wait_reads(4));
    m.stop();
    EXPECT_TRUE(stopped_within(m, 10s));
}

TEST_F(GuardTest, AnAutoproxyIsRestoredAndADisabledOneIsEnforcedByReset) {
    const Autoproxy pac{"http://127.0.0.1:33331/commands/pac", true};
    backend_->put({}, {"http://elsewhere/pac", true});
    GuardMonitor m(GuardType::autoproxy(pac), 30s, tw_test::test_runtime(), desktop_);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(backend_->wait_writes(1));
    EXPECT_EQ(backend_->writes().front(), "set_auto_proxy " + pac.url);
    m.stop();
    ASSERT_TRUE(stopped_within(m, 10s));

    backend_->clear_log();
    m.set_guard_type(GuardType::autoproxy({pac.url, false}));
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(backend_->wait_writes(1));
    EXPECT_EQ(backend_->writes().front(), "reset_proxy");
    m.stop();
    EXPECT_TRUE(stopped_within(m, 10s));
}

TEST_F(GuardTest, NothingToGuardTouchesNothing) {
    tw_test::LogCapture log;
    GuardMonitor m(GuardType::none(), 1s, tw_test::test_runtime(), desktop_);
    ASSERT_TRUE(m.start());
    advance_until(
        1s, [&] { return log.count("GuardMonitor has no GuardType set, skipping check.") >= 3; });
    m.stop();
    ASSERT_TRUE(stopped_within(m, 10s));
    EXPECT_EQ(backend_->reads(), 0u);
    EXPECT_TRUE(backend_->writes().empty());
}

TEST_F(GuardTest, StartIsRefusedWhileARunIsGoingOrHasNotFinished) {
    tw_test::LogCapture log;
    GuardMonitor m(GuardType::zuzudodu(kWanted), 30s, tw_test::test_runtime(), desktop_);
    EXPECT_TRUE(stopped_within(m, 10s)) << "no run: finished at once";
    backend_->hold_reads();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(backend_->wait_waiting_reads(1));
    EXPECT_EQ(m.state(), GuardState::Running);
    EXPECT_FALSE(m.start()) << "already running";
    EXPECT_TRUE(log.contains("GuardMonitor is already running or pending, skipping start."));

    // Stopped while busy in a check: the run has not ended yet.
    m.stop();
    EXPECT_FALSE(m.start());
    EXPECT_TRUE(log.contains("GuardMonitor's previous run has not finished yet; not starting."));
    auto waited = m.wait_stopped(10s);
    std::promise<bool> result;
    auto got = result.get_future();
    boost::asio::co_spawn(tw_test::test_runtime().task_executor(), std::move(waited),
                          [&](std::exception_ptr, bool v) { result.set_value(v); });
    wait_for_sleeper();
    clock_.advance(10s);
    EXPECT_FALSE(got.get()) << "the limit passed while the check still ran";

    backend_->release_reads();
    EXPECT_TRUE(stopped_within(m, 10s));
    EXPECT_TRUE(m.start()) << "the old run has ended";
    m.stop();
    EXPECT_TRUE(stopped_within(m, 10s));

    m.stop();
    EXPECT_TRUE(log.contains("GuardMonitor is already stopped, skipping stop."));
}

TEST_F(GuardTest, AChangedTargetMarksARunningMonitorAndStartMovesItToTheNewOne) {
    backend_->put(kWanted, {});
    GuardMonitor m(GuardType::zuzudodu(kWanted), 30s, tw_test::test_runtime(), desktop_);
    m.set_guard_type(GuardType::none());
    EXPECT_EQ(m.state(), GuardState::Stopped) << "a stopped monitor only stores it";
    m.set_guard_type(GuardType::zuzudodu(kWanted));
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(backend_->wait_reads(1));
    // Parked until its next tick: a run still inside its first check would see the mark at
    // its next step and end, so the mark would not be there to look at.
    wait_for_sleeper();
    wait_for_state(m, GuardState::Running);

    m.set_guard_type(GuardType::zuzudodu(kWanted));
    m.set_interval(30s);
    EXPECT_EQ(m.state(), GuardState::Running) << "equal values change nothing";

    const Autoproxy pac{"http://127.0.0.1:1/commands/pac", true};
    m.set_guard_type(GuardType::autoproxy(pac));
    EXPECT_EQ(m.state(), GuardState::NeedRestart);
    EXPECT_TRUE(m.is_running());

    ASSERT_TRUE(m.start()) << "start on a marked monitor stops the old run and starts anew";
    ASSERT_TRUE(backend_->wait_writes(1));
    EXPECT_EQ(backend_->writes().front(), "set_auto_proxy " + pac.url);
    m.stop();
    EXPECT_TRUE(stopped_within(m, 10s));
}

TEST_F(GuardTest, ReadFailuresAreRetriedEveryPeriod) {
    tw_test::LogCapture log;
    backend_->fail("get_system_proxy",
                   netveil::make_error(netveil::ErrorKind::Io, "settings unreadable"));
    GuardMonitor m(GuardType::zuzudodu(kWanted), 5s, tw_test::test_runtime(), desktop_);
    ASSERT_TRUE(m.start());
    advance_until(
        5s, [&] { return log.count("Failed to read system proxy: settings unreadable") >= 2; });
    EXPECT_TRUE(m.is_running()) << "a failure does not end the run";
    m.stop();
    EXPECT_TRUE(stopped_within(m, 10s));
}

TEST_F(GuardTest, DroppingARunningMonitorStopsItsRun) {
    auto m = std::make_unique<GuardMonitor>(GuardType::zuzudodu(kWanted), 30s,
                                            tw_test::test_runtime(), desktop_);
    ASSERT_TRUE(m->start());
    ASSERT_TRUE(backend_->wait_reads(1));
    auto waited = m->wait_stopped(10s);
    m.reset();
    EXPECT_TRUE(tw_test::block_on(std::move(waited)));
}

}  // namespace
