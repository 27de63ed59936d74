// The subscription timer's schedule, delay queue and task table on the manual clock. The
// table's operations are driven one at a time here, as the loop drives them; launched
// runs go through a recorded profile update and report back on a channel of the test's.
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "core/notify/handle.hpp"
#include "core/timer.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"

namespace ct = ::core::timer;
using config::prfitem::PrfItem;
using config::prfitem::PrfOption;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

PrfItem timed(std::optional<std::string> uid, std::optional<std::uint64_t> interval,
              std::optional<std::uint64_t> updated = std::nullopt,
              std::optional<bool> allow = std::nullopt) {
    PrfItem i;
    i.uid = std::move(uid);
    i.type = "remote";
    i.updated = updated;
    PrfOption o;
    o.update_interval = interval;
    o.allow_auto_update = allow;
    i.option = o;
    return i;
}

TEST(TimerMap, FirstDelayCountsFromTheLastUpdate) {
    const std::int64_t now = 1'700'000'000;
    PrfItem no_option;
    no_option.uid = "no-option";
    const std::vector<PrfItem> items = {
        timed("recent", 60, now - 1000),
        timed("overdue", 60, now - 5000),
        timed("exactly-due", 60, now - 3600),
        timed("never", 60),
        timed("zero", 60, 0),
        timed("future", 60, now + 500),
        timed("allowed-absent", 15, std::nullopt, std::nullopt),
        timed("allowed", 15, std::nullopt, true),
        timed("refused", 15, std::nullopt, false),
        timed("no-interval", std::nullopt),
        timed("interval-zero", 0),
        timed(std::nullopt, 60),
        no_option,
        // An interval whose seconds do not fit saturates instead of wrapping.
        timed("huge", kU64Max / 60 + 1, now - 10),
        // A later item with the same uid replaces the earlier one.
        timed("twice", 10),
        timed("twice", 20),
    };
    const ct::TimerMap expected = {
        {"recent", {60, 2600}},
        {"overdue", {60, 0}},
        {"exactly-due", {60, 0}},
        {"never", {60, 3600}},
        {"zero", {60, 3600}},
        {"future", {60, 3600}},
        {"allowed-absent", {15, 900}},
        {"allowed", {15, 900}},
        {"huge", {kU64Max / 60 + 1, kU64Max - 10}},
        {"twice", {20, 1200}},
    };
    EXPECT_EQ(ct::build_timer_map(items, now), expected);
}

TEST(TimerDelayQueue, ExpiresInDeadlineOrderAndTiesInInsertionOrder) {
    base::ManualClock clock;
    base::ScopedTimeSource source(clock);
    ct::DelayQueue q;
    q.insert("late", 300);
    const auto moved = q.insert("moved", 10);
    q.insert("first-of-two", 100);
    q.insert("second-of-two", 100);
    const auto removed = q.insert("removed", 50);
    q.remove(removed);
    q.reset(moved, 200);
    // Far beyond the clock's range: kept, just never due in practice.
    q.insert("forever", kU64Max);

    EXPECT_EQ(q.next_deadline(), clock.now() + 100s);
    EXPECT_FALSE(q.pop_expired(clock.now() + 99s));
    std::vector<std::string> order;
    while (auto uid = q.pop_expired(clock.now() + 300s)) order.push_back(*uid);
    EXPECT_EQ(order, (std::vector<std::string>{"first-of-two", "second-of-two", "moved", "late"}));
    ASSERT_EQ(q.size(), 1u);
    EXPECT_GT(*q.next_deadline(), clock.now() + 24h * 365 * 50);
}

// The table driven by hand; every run is recorded and reports back to `channel`.
class TimerTable : public ::testing::Test {
  protected:
    void SetUp() override {
        tw_test::test_runtime();  // the runs are launched on it
        runs.update_fn = [this](std::string uid) -> boost::asio::awaitable<base::Status> {
            std::lock_guard lock(mutex);
            updated.push_back(uid);
            co_return base::fail("the server said no");
        };
    }
    // The next command a run sent back (waits at most 10 s).
    std::string finished() {
        std::promise<void> p;
        auto f = p.get_future();
        boost::asio::co_spawn(tw_test::test_runtime().task_executor(), channel->ready(),
                              [&p](std::exception_ptr) { p.set_value(); });
        if (f.wait_for(10s) != std::future_status::ready) {
            channel->close();
            f.wait();
            return "<nothing reported back>";
        }
        auto c = channel->try_receive();
        if (!c) return "<closed>";
        auto* done = std::get_if<ct::FinishedCommand>(&*c);
        return done ? done->uid : "<another command>";
    }
    std::vector<std::string> updates() {
        std::lock_guard lock(mutex);
        return updated;
    }
    std::optional<std::chrono::steady_clock::duration> due_in(const std::string& uid) {
        auto key = table.at(uid).delay_key;
        if (!key) return std::nullopt;
        return *queue.deadline(*key) - clock.now();
    }

    base::ManualClock clock;
    base::ScopedTimeSource source{clock};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    tw_test::EventSink sink_{[this](const core::notify::handle::FrontendEvent& e) {
        std::lock_guard lock(mutex);
        events.emplace_back(e.name, e.payload.get<std::string>());
    }};
    tw_test::TestTimerRuns runs;
    std::shared_ptr<ct::Runs> shared_runs =
        std::make_shared<ct::Runs>(runs, sink_.handle, tw_test::test_runtime());
    std::shared_ptr<ct::CommandChannel> channel = std::make_shared<ct::CommandChannel>();
    ct::Sender sender{channel};
    ct::DelayQueue queue;
    ct::TaskTable table;
    std::vector<std::string> updated;
};

TEST_F(TimerTable, ArmedTasksFollowEachNewMap) {
    ct::apply_timer_map(queue, table, {{"a", {60, 600}}, {"b", {30, 1800}}});
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(due_in("a"), 600s);
    EXPECT_EQ(due_in("b"), 1800s);
    EXPECT_FALSE(table.at("a").running);

    clock.advance(100s);
    // The same interval keeps the deadline, whatever the new first delay says.
    ct::apply_timer_map(queue, table, {{"a", {60, 5}}, {"b", {30, 1800}}});
    EXPECT_EQ(due_in("a"), 500s);
    // Another interval moves it to now plus the new first delay.
    ct::apply_timer_map(queue, table, {{"a", {10, 42}}, {"b", {30, 1800}}});
    EXPECT_EQ(due_in("a"), 42s);
    EXPECT_EQ(table.at("a").interval, 10u);
    // Left out: the task and its entry go.
    ct::apply_timer_map(queue, table, {{"a", {10, 42}}});
    EXPECT_FALSE(table.contains("b"));
    EXPECT_EQ(queue.size(), 1u);
    ct::apply_timer_map(queue, table, {});
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(updates().empty());
}

TEST_F(TimerTable, AFailedRunIsReArmedWithTheIntervalItHasWhenItEnds) {
    ct::apply_timer_map(queue, table, {{"a", {60, 0}}});
    auto uid = queue.pop_expired(clock.now());
    ASSERT_EQ(uid, "a");
    ct::fire_task(table, *uid, shared_runs, sender);
    EXPECT_TRUE(table.at("a").running);
    EXPECT_FALSE(table.at("a").delay_key);
    // While it runs: run-now starts nothing, an interval change arms nothing.
    ct::start_task(queue, table, "a", shared_runs, sender);
    ct::apply_timer_map(queue, table, {{"a", {90, 0}}});
    EXPECT_TRUE(queue.empty());

    EXPECT_EQ(finished(), "a");
    ct::finish_task(queue, table, "a");
    EXPECT_EQ(updates(), std::vector<std::string>{"a"});
    EXPECT_FALSE(table.at("a").running);
    EXPECT_EQ(due_in("a"), 90min);
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{
                          {"profile-update-started", "a"}, {"profile-update-completed", "a"}}));
}

TEST_F(TimerTable, RunNowTakesTheEntryAndTheNextUpdateFollowsTheRun) {
    ct::apply_timer_map(queue, table, {{"a", {60, 600}}, {"b", {60, 600}}});
    ct::start_task(queue, table, "a", shared_runs, sender);
    ct::start_task(queue, table, "unknown", shared_runs, sender);
    EXPECT_TRUE(table.at("a").running);
    EXPECT_EQ(queue.size(), 1u);  // only b's entry is left
    EXPECT_EQ(finished(), "a");
    clock.advance(30s);
    ct::finish_task(queue, table, "a");
    EXPECT_EQ(due_in("a"), 60min);
    EXPECT_EQ(due_in("b"), 570s);
    EXPECT_EQ(updates(), std::vector<std::string>{"a"});
}

TEST_F(TimerTable, ARunningTaskLeftOutRetiresAndGoesOnlyWhenItsRunEnds) {
    ct::apply_timer_map(queue, table, {{"a", {60, 0}}, {"b", {60, 0}}});
    ct::start_task(queue, table, "a", shared_runs, sender);
    ct::start_task(queue, table, "b", shared_runs, sender);
    ct::apply_timer_map(queue, table, {});
    EXPECT_TRUE(table.at("a").retired);
    EXPECT_TRUE(table.at("b").retired);
    // b comes back before its run ends: it goes on, and is armed again at the end.
    ct::apply_timer_map(queue, table, {{"b", {60, 0}}});
    EXPECT_FALSE(table.at("b").retired);

    std::vector<std::string> done = {finished(), finished()};
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::string>{"a", "b"}));
    ct::finish_task(queue, table, "a");
    ct::finish_task(queue, table, "b");
    EXPECT_FALSE(table.contains("a"));
    EXPECT_EQ(due_in("b"), 60min);
    EXPECT_EQ(queue.size(), 1u);
}

TEST_F(TimerTable, AnIntervalTooLongForTheClockIsClampedNotWrapped) {
    ct::apply_timer_map(queue, table, {{"a", {kU64Max, 0}}});
    ASSERT_EQ(queue.pop_expired(clock.now()), "a");
    ct::fire_task(table, "a", shared_runs, sender);
    EXPECT_EQ(finished(), "a");
    ct::finish_task(queue, table, "a");
    ASSERT_TRUE(due_in("a"));
    EXPECT_GT(*due_in("a"), 24h * 365 * 50);
}

TEST_F(TimerTable, ARunWaitsForTheStartUpSequenceAtMostFiveSeconds) {
    runs.done = false;
    ct::apply_timer_map(queue, table, {{"slow", {60, 600}}, {"quick", {60, 600}}});
    auto step = [this] {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (clock.sleepers() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(clock.sleepers(), 1u);
        clock.advance(200ms);
    };
    ct::start_task(queue, table, "slow", shared_runs, sender);
    for (int i = 0; i < 24; ++i) step();
    EXPECT_TRUE(updates().empty());
    step();  // five seconds: it goes on regardless
    EXPECT_EQ(finished(), "slow");
    EXPECT_EQ(updates(), std::vector<std::string>{"slow"});

    ct::start_task(queue, table, "quick", shared_runs, sender);
    step();
    runs.done = true;
    step();
    EXPECT_EQ(finished(), "quick");
}

TEST(TimerChannel, SendsAfterCloseAreDropped) {
    auto channel = std::make_shared<ct::CommandChannel>();
    ct::Sender sender(channel);
    sender.send(ct::RunNowCommand{"a"});
    channel->close();
    sender.send(ct::RunNowCommand{"b"});
    EXPECT_FALSE(channel->closed_and_empty());
    auto c = channel->try_receive();
    ASSERT_TRUE(c);
    EXPECT_EQ(std::get<ct::RunNowCommand>(*c).uid, "a");
    EXPECT_FALSE(channel->try_receive());
    EXPECT_TRUE(channel->closed_and_empty());
}

}  // namespace
