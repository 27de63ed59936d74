// The subscription timer end to end on the manual clock: the real loop, the real profile
// update and a local subscription server. Between steps the test waits until the timer is
// quiet (no run in flight, no command waiting, the loop asleep on its next deadline), so
// every advance of the clock lands on a settled schedule.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "cmd/profile.hpp"
#include "config/profiles.hpp"
#include "core/notify/handle.hpp"
#include "core/timer.hpp"
#include "feat/profile.hpp"
#include "support/client_env.hpp"
#include "support/http_servers.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/profiles_home.hpp"
#include "utils/network.hpp"

namespace net = utils::network;
using config::prfitem::PrfItem;
using config::prfitem::PrfOption;
using tw_test::block_on;
using namespace std::chrono_literals;

namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

Events run_events(std::initializer_list<std::string> uids) {
    Events out;
    for (const auto& uid : uids) {
        out.emplace_back("profile-update-started", uid);
        out.emplace_back("profile-update-completed", uid);
    }
    return out;
}

class SubscriptionTimer : public tw_test::ProfilesHome {
  protected:
    void SetUp() override {
        ProfilesHome::SetUp();
        sink_.emplace([this](const core::notify::handle::FrontendEvent& e) {
            {
                std::lock_guard lock(mutex);
                events.emplace_back(e.name, e.payload.get<std::string>());
            }
            cv.notify_all();
        });
        timer_.emplace(runs, sink_->handle, tw_test::own_config(), tw_test::test_runtime());
        sources.mixed = [] { return dead_port; };
        sources.system = []() -> base::Result<net::SystemProxy> {
            return base::fail("no OS proxy");
        };
        runs.update_fn = [this](std::string uid) {
            return feat::profile::update_profile(core_apply_, tw_test::own_config(), std::move(uid),
                                                 std::nullopt, false);
        };
        now = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch())
                  .count();
    }
    void TearDown() override {
        timer_.reset();
        sink_.reset();
        ProfilesHome::TearDown();
    }

    PrfItem remote(std::string uid, std::uint64_t interval, std::uint64_t updated,
                   std::optional<bool> allow = std::nullopt) {
        PrfItem i = tw_test::item(uid, "remote", uid + ".yaml");
        i.url = http.url("/" + uid);
        i.updated = updated;
        PrfOption o;
        o.update_interval = interval;
        o.allow_auto_update = allow;
        i.option = o;
        home.write("profiles/" + uid + ".yaml", "old " + uid + "\n");
        http.route("/" + uid, reply("proxies:\n  - {name: " + uid + ", type: direct}\n"));
        return i;
    }
    static tw_test::Reply reply(std::string body, unsigned status = 200) {
        tw_test::Reply r;
        r.status = status;
        r.reason = status == 200 ? "OK" : "Internal Server Error";
        r.body = std::move(body);
        return r;
    }
    void install_items(std::vector<PrfItem> items) {
        config::profiles::IProfiles list;
        list.items = std::move(items);
        install(std::move(list));
        // On the object the list now lives in.
        timer_.emplace(runs, sink_->handle, tw_test::own_config(), tw_test::test_runtime());
    }
    void change(const std::function<void(std::vector<PrfItem>&)>& f) {
        auto list = committed();
        f(*list.items);
        auto d = list_draft();
        d.edit_draft([&](config::profiles::IProfiles& p) { p = list; });
        d.apply();
        block_on(timer_->refresh());
    }

    // Quiet, with the loop asleep until its next deadline.
    void settle() {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (!(timer_->idle() && clock.sleepers() == 1) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_TRUE(timer_->idle() && clock.sleepers() == 1) << "the timer did not settle";
    }
    Events wait_for_events(std::size_t n) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 10s, [&] { return events.size() >= n; });
        return events;
    }
    // The same while moving the clock on whenever a run in flight waits on it (a failed
    // download pauses briefly before the next route).
    Events wait_for_events_pumping(std::size_t n) {
        auto until = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (events.size() >= n || std::chrono::steady_clock::now() > until) return events;
            }
            if (!timer_->idle() && clock.sleepers() > 0) clock.advance(100ms);
            std::this_thread::yield();
        }
    }
    std::size_t requests_to(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : http.requests()) n += r.target == path ? 1 : 0;
        return n;
    }
    std::optional<std::int64_t> next_update(const std::string& uid) {
        core::notify::handle::Handle unheard{tw_test::test_runtime()};  // the query sends nothing
        tw_test::TestCoreApply untouched;   // nor does it reach the core
        tw_test::RecordingOpener unopened;  // nor open anything
        return block_on(cmd::profile::get_next_update_time(
            cmd::profile::Context{untouched, *timer_, *timer_, unheard, tw_test::own_config(),
                                  tw_test::unreached_core_client(), unopened},
            uid));
    }

    static inline std::uint16_t dead_port = tw_test::closed_port();
    base::ManualClock clock;
    base::ScopedTimeSource source{clock};
    tw_test::TestTimerRuns runs;
    tw_test::OwnClientEnv net_env{{.timeout_unit = 100ms}};
    tw_test::FakeProxySources sources;
    base::ScopedInstall<net::ProxySources> installed_sources{net::proxy_sources, sources};
    tw_test::TestAnnouncer announcer;
    feat::profile::ManagerApply core_apply_{tw_test::latest_manager()};
    tw_test::HttpServer http;
    std::int64_t now = 0;
    std::mutex mutex;
    std::condition_variable cv;
    Events events;
    std::optional<tw_test::EventSink> sink_;
    std::optional<core::timer::Timer> timer_;
};

TEST_F(SubscriptionTimer, StartUpSchedulesEveryItemAndUpdatesThemInTheOrderDue) {
    PrfItem local = tw_test::item("local", "local", "local.yaml");
    install_items({remote("a", 60, now - 1000), remote("b", 30, now - 100),
                   remote("off", 10, now - 100, false), local});
    block_on(timer_->init());
    settle();
    EXPECT_EQ(timer_->scheduled_interval("a"), 60u);
    EXPECT_EQ(timer_->scheduled_interval("b"), 30u);
    EXPECT_FALSE(timer_->scheduled_interval("off"));
    EXPECT_FALSE(timer_->scheduled_interval("local"));
    EXPECT_EQ(next_update("a"), now - 1000 + 3600);
    EXPECT_EQ(next_update("off"), std::nullopt);

    clock.advance(1700s);  // b is due
    EXPECT_EQ(wait_for_events(2), run_events({"b"}));
    settle();
    EXPECT_EQ(home.read("profiles/b.yaml"), "proxies:\n  - {name: b, type: direct}\n");
    EXPECT_EQ(home.read("profiles/a.yaml"), "old a\n");

    clock.advance(900s);  // a is due
    EXPECT_EQ(wait_for_events(4), run_events({"b", "a"}));
    settle();
    EXPECT_EQ(home.read("profiles/a.yaml"), "proxies:\n  - {name: a, type: direct}\n");

    // b was armed again one interval after its run: due 30 min after the first advance.
    clock.advance(900s);
    EXPECT_EQ(wait_for_events(6), run_events({"b", "a", "b"}));
    EXPECT_EQ(requests_to("/b"), 2u);
    EXPECT_EQ(requests_to("/a"), 1u);
    EXPECT_EQ(requests_to("/off"), 0u);
}

TEST_F(SubscriptionTimer, OverdueItemsRunOnceAtStartUp) {
    // Updated two intervals ago, and never updated (0): both count as overdue.
    install_items({remote("late", 60, now - 7200), remote("never", 60, 0)});
    block_on(timer_->init());
    block_on(timer_->init());  // only the first call counts
    auto seen = wait_for_events(4);
    settle();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(requests_to("/late"), 1u);
    EXPECT_EQ(requests_to("/never"), 1u);
    EXPECT_EQ(home.read("profiles/late.yaml"), "proxies:\n  - {name: late, type: direct}\n");
    // The next run falls one interval after this one, not earlier.
    clock.advance(59min);
    clock.advance(1min);
    EXPECT_EQ(wait_for_events(8).size(), 8u);
    EXPECT_EQ(requests_to("/late"), 2u);
    EXPECT_EQ(requests_to("/never"), 2u);
}

TEST_F(SubscriptionTimer, AFailingServerLeavesTheItemAndItIsTriedAtTheNextDueTime) {
    install_items({remote("bad", 30, now - 100)});
    http.route("/bad", reply("oops", 500));
    const auto before = committed();
    block_on(timer_->init());
    settle();

    clock.advance(1700s);
    EXPECT_EQ(wait_for_events_pumping(2), run_events({"bad"}));
    settle();
    EXPECT_EQ(committed(), before);
    EXPECT_EQ(home.read("profiles/bad.yaml"), "old bad\n");
    EXPECT_EQ(timer_->scheduled_interval("bad"), 30u);
    // One run asks the server once per route that reaches it.
    const std::size_t per_run = requests_to("/bad");
    ASSERT_GT(per_run, 0u);

    clock.advance(29min);
    settle();
    EXPECT_EQ(requests_to("/bad"), per_run);  // not yet due
    clock.advance(1min);
    EXPECT_EQ(wait_for_events_pumping(4), run_events({"bad", "bad"}));
    EXPECT_EQ(requests_to("/bad"), 2 * per_run);
    EXPECT_EQ(committed(), before);
}

TEST_F(SubscriptionTimer, ChangingAnIntervalOrRemovingAnItemReschedules) {
    install_items({remote("x", 60, now), remote("z", 60, now - 60), remote("y", 90, now)});
    block_on(timer_->init());
    settle();

    // x now every 10 min, counted from its last update; z goes.
    change([](std::vector<PrfItem>& items) {
        items[0].option->update_interval = 10;
        items.erase(items.begin() + 1);
    });
    settle();
    EXPECT_EQ(timer_->scheduled_interval("x"), 10u);
    EXPECT_FALSE(timer_->scheduled_interval("z"));
    EXPECT_EQ(next_update("x"), now + 600);

    clock.advance(600s);
    EXPECT_EQ(wait_for_events(2), run_events({"x"}));
    settle();
    // x goes as well, while armed.
    change([](std::vector<PrfItem>& items) { items.erase(items.begin()); });
    settle();
    EXPECT_EQ(next_update("x"), std::nullopt);

    clock.advance(4800s);  // y is due; z and x would have been long before
    EXPECT_EQ(wait_for_events(4), run_events({"x", "y"}));
    EXPECT_EQ(requests_to("/x"), 1u);
    EXPECT_EQ(requests_to("/z"), 0u);
    EXPECT_EQ(requests_to("/y"), 1u);
}

TEST_F(SubscriptionTimer, NextUpdateTimeAnswersOnlyForScheduledItemsThatWereUpdated) {
    const std::int64_t t = 1'600'000'000;
    install_items({remote("s", 90, static_cast<std::uint64_t>(t)), remote("fresh", 90, 0)});
    block_on(timer_->refresh());
    EXPECT_EQ(next_update("s"), t + 5400);
    EXPECT_EQ(next_update("fresh"), std::nullopt);  // never updated
    EXPECT_EQ(next_update("nobody"), std::nullopt);
    // Gone from the list, though the timer has not been told yet.
    auto d = list_draft();
    d.edit_draft([](config::profiles::IProfiles& p) { p.items->clear(); });
    d.apply();
    EXPECT_EQ(timer_->scheduled_interval("s"), 90u);
    EXPECT_EQ(next_update("s"), std::nullopt);
}

}  // namespace
