// Remembered group selections go back into a stand-in core after it (re)started,
// including a group that the core lists only later; time moves on a manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>

#include "base/clock.hpp"
#include "cmd/proxy.hpp"
#include "config/announce.hpp"
#include "config/profiles_selection.hpp"
#include "dravlin/client/state.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/profiles_home.hpp"
#include "support/standin_core.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using config::prfitem::PrfSelected;
using config::profiles::IProfiles;

Json group(const char* type, std::vector<std::string> all, std::string now) {
    return Json{
        {"type", type}, {"all", all}, {"now", now}, {"name", ""}, {"history", Json::array()}};
}

class SelectionRestore : public tw_test::ProfilesHome {
  protected:
    void SetUp() override {
        ProfilesHome::SetUp();
        dravlin::mihomo::ControllerSettings s;
        s.protocol = dravlin::mihomo::Protocol::LocalSocket;
        s.socket_path = core_.socket_path();
        // Longer than every limit of the operations under test, so theirs are the ones seen.
        s.timeout = 60s;
        s.client = *dravlin::mihomo::build_http_client(s.protocol, s.socket_path);
        state_ = dravlin::mihomo::create_state(std::move(s), tw_test::test_runtime().executor());
        manual_.emplace(clock_);
    }
    void TearDown() override {
        // Supersede whatever still watches, and let it end before the core goes.
        tw_test::block_on(
            config::profiles::cancel_selection_restore(tw_test::own_config(), state_));
        wait_runs();
        manual_.reset();
        ProfilesHome::TearDown();
    }

    // The limits racing a request (10 s) sleep while it is in flight, so the clock moves
    // then too: steps this small let a request take a second or more of real time, as a
    // loaded or sanitized run's may, before a limit that the test does not test cuts it.
    static constexpr auto kStep = 10ms;

    void wait_runs() {
        std::promise<void> p;
        auto f = p.get_future();
        boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                              config::profiles::wait_for_restore_runs(tw_test::own_config()),
                              [&p](std::exception_ptr) { p.set_value(); });
        while (f.wait_for(1ms) != std::future_status::ready)
            if (clock_.sleepers() > 0) clock_.advance(kStep);
    }

    // What the core loaded: it takes a choice only among a selector's own members.
    void load(std::string_view groups) {
        std::string yaml = "proxies:\n";
        for (const char* n : {"A", "B", "W", "X", "Y", "Z"})
            yaml += fmt::format(
                "  - {{name: {}, type: ss, server: s.example, port: 1, cipher: aes-128-gcm, "
                "password: p}}\n",
                n);
        yaml += "proxy-groups:\n";
        yaml += groups;
        auto path = home.path() / "core.yaml";
        std::ofstream(path) << yaml;
        auto r = core_.control("POST", "/__proxy_config", Json{{"path", path.string()}});
        ASSERT_TRUE(r.contains("proxies")) << r.dump();
    }

    void proxies(Json map) {
        core_.script({{"method", "GET"}, {"path", "/proxies"}, {"json", {{"proxies", map}}}});
    }

    // The PUT /proxies/<group> bodies the core received, in order.
    std::vector<std::string> selections() {
        std::vector<std::string> out;
        for (auto& r : core_.requests())
            if (r["method"] == "PUT" && r["path"].get<std::string>().starts_with("/proxies/"))
                out.push_back(r["path"].get<std::string>().substr(9) + "=" +
                              Json::parse(r["body"].get<std::string>())["name"].get<std::string>());
        return out;
    }

    // Moves the clock in steps while something sleeps, until `done` holds or `max_virtual`
    // has passed; each step leaves the woken tasks a real moment to run (requests to the core
    // are real I/O).
    template <class F>
    bool drive_until(F done, std::chrono::nanoseconds max_virtual = 60s) {
        auto real_limit = std::chrono::steady_clock::now() + 30s;
        std::chrono::nanoseconds moved{0};
        std::promise<void> never;
        auto pace = never.get_future();
        while (!done()) {
            if (std::chrono::steady_clock::now() > real_limit || moved >= max_virtual) return false;
            if (clock_.sleepers() > 0) {
                clock_.advance(kStep);
                moved += kStep;
            }
            pace.wait_for(2ms);
        }
        return true;
    }
    // Lets `span` of virtual time pass.
    void pass(std::chrono::nanoseconds span) {
        drive_until([] { return false; }, span);
    }

    tw_test::StandinCore core_{tw_test::StandinCore::Options{true, false, std::nullopt}};
    std::shared_ptr<dravlin::mihomo::Mihomo> state_;
    base::ManualClock clock_;
    std::optional<base::ScopedTimeSource> manual_;
};

TEST_F(SelectionRestore, PutsChoicesBackAndCatchesAGroupThatLoadsLate) {
    IProfiles list;
    list.current = "L1";
    auto l1 = tw_test::item("L1", "local", "L1.yaml");
    l1.selected = std::vector<PrfSelected>{{"G", "B"}, {"Late", "X"}};
    list.items = std::vector<config::prfitem::PrfItem>{l1};
    install(list);
    load("  - {name: G, type: select, proxies: [A, B]}\n");
    proxies({{"G", group("Selector", {"A", "B"}, "A")}});

    std::promise<void> p;
    auto waited = p.get_future();
    boost::asio::co_spawn(
        tw_test::test_runtime().task_executor(),
        config::profiles::wait_for_selection_restore(tw_test::own_config(), state_),
        [&p](std::exception_ptr) { p.set_value(); });
    // The core manager goes on within its 3 seconds, while the run keeps watching.
    ASSERT_TRUE(drive_until([&] { return waited.wait_for(0ms) == std::future_status::ready; }, 4s));
    EXPECT_EQ(selections(), (std::vector<std::string>{"G=B"}));

    // The late group appears some seconds later, still inside the 30-second watch.
    pass(5s);
    load(
        "  - {name: G, type: select, proxies: [A, B]}\n"
        "  - {name: Late, type: select, proxies: [W, X]}\n");
    proxies(
        {{"G", group("Selector", {"A", "B"}, "B")}, {"Late", group("Selector", {"W", "X"}, "W")}});
    ASSERT_TRUE(drive_until([&] { return selections().size() == 2; }, 3s));
    EXPECT_EQ(selections(), (std::vector<std::string>{"G=B", "Late=X"}));
    proxies(
        {{"G", group("Selector", {"A", "B"}, "B")}, {"Late", group("Selector", {"W", "X"}, "X")}});
    // Everything selected: the watch ends on its next attempt, and the list is untouched.
    wait_runs();
    EXPECT_EQ(selections().size(), 2u);
    EXPECT_EQ(committed().items->front().selected, l1.selected);
}

TEST_F(SelectionRestore, AGroupThatNeverLoadsIsGivenUpAfterTheWatch) {
    IProfiles list;
    list.current = "L1";
    auto l1 = tw_test::item("L1", "local", "L1.yaml");
    l1.selected = std::vector<PrfSelected>{{"Never", "X"}};
    list.items = std::vector<config::prfitem::PrfItem>{l1};
    install(list);
    proxies({{"G", group("Selector", {"A"}, "A")}});
    auto start = clock_.now();
    std::promise<void> p;
    auto waited = p.get_future();
    boost::asio::co_spawn(
        tw_test::test_runtime().task_executor(),
        config::profiles::wait_for_selection_restore(tw_test::own_config(), state_),
        [&p](std::exception_ptr) { p.set_value(); });
    ASSERT_TRUE(drive_until([&] { return waited.wait_for(0ms) == std::future_status::ready; }, 4s));
    wait_runs();
    // First pass, one-second confirmation, then 30 seconds of watching.
    EXPECT_GE(clock_.now() - start, 31s);
    // The clock also moves while requests to the core are in flight, more so under load.
    EXPECT_LE(clock_.now() - start, 40s);
    EXPECT_TRUE(selections().empty());
}

TEST_F(SelectionRestore, ARunWithoutWatchRepairsRecordsThatLackANode) {
    IProfiles list;
    list.current = "L1";
    auto l1 = tw_test::item("L1", "local", "L1.yaml");
    l1.selected = std::vector<PrfSelected>{{"G", std::nullopt}};
    list.items = std::vector<config::prfitem::PrfItem>{l1};
    install(list);
    std::vector<int> refreshes;
    std::mutex m;
    std::optional<tw_test::TestAnnouncer> announcer;
    announcer.emplace();
    announcer->refresh = [&](config::announce::RefreshKind k) {
        std::lock_guard l(m);
        refreshes.push_back(static_cast<int>(k));
    };
    proxies({{"G", group("Selector", {"A"}, "A")}});
    tw_test::block_on(config::profiles::cancel_selection_restore(tw_test::own_config(), state_));
    wait_runs();
    announcer.reset();
    EXPECT_EQ(committed().items->front().selected, std::nullopt);
    EXPECT_EQ(restart().items->front().selected, std::nullopt);
    std::lock_guard l(m);
    EXPECT_NE(std::find(refreshes.begin(), refreshes.end(), 2), refreshes.end());
}

TEST_F(SelectionRestore, PrimitivesAnswerWithinTheirLimits) {
    auto drive_task = [this]<class T>(boost::asio::awaitable<T> task) {
        std::promise<T> p;
        auto f = p.get_future();
        boost::asio::co_spawn(tw_test::test_runtime().task_executor(), std::move(task),
                              [&p](std::exception_ptr, T v) { p.set_value(std::move(v)); });
        drive_until([&] { return f.wait_for(0ms) == std::future_status::ready; }, 60s);
        return f.get();
    };
    proxies({{"G", group("Selector", {"A", "B"}, "A")}});
    auto ready = drive_task(config::profiles::wait_for_core_proxies(*state_));
    ASSERT_TRUE(ready);
    int asked = 0;
    for (auto& r : core_.requests())
        if (r["method"] == "GET" && r["path"] == "/proxies") ++asked;
    EXPECT_EQ(asked, 1);  // answered at once: one request
    auto start = clock_.now();

    core_.script({{"method", "PUT"}, {"path", "/proxies/G"}, {"hang", true}});
    start = clock_.now();
    auto hung = drive_task(config::profiles::select_node_with_timeout(*state_, "G", "B"));
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message(), "timed out while selecting node [B] for group [G]");
    EXPECT_GE(clock_.now() - start, 10s);

    core_.script({{"method", "PUT"},
                  {"path", "/proxies/G"},
                  {"status", 400},
                  {"json", {{"message", "no such node"}}}});
    auto refused = drive_task(config::profiles::select_node_with_timeout(*state_, "G", "B"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "failed to select node [B] for group [G]");
    EXPECT_NE(refused.error().cause(), nullptr);

    // A core that never answers: the wait gives up after 10 seconds.
    dravlin::mihomo::ControllerSettings s;
    s.socket_path = (home.path() / "nobody.sock").string();
    s.client = *dravlin::mihomo::build_http_client(s.protocol, s.socket_path);
    auto gone = dravlin::mihomo::create_state(std::move(s), tw_test::test_runtime().executor());
    start = clock_.now();
    auto never = drive_task(config::profiles::wait_for_core_proxies(*gone));
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().message(), "timed out while waiting for mihomo proxies");
    EXPECT_GE(clock_.now() - start, 10s);
    EXPECT_LT(clock_.now() - start, 11s);
}

TEST_F(SelectionRestore, ARememberedGlobalChoiceKeepsTheCoreUntouched) {
    IProfiles list;
    list.current = "L1";
    auto l1 = tw_test::item("L1", "local", "L1.yaml");
    l1.selected = std::vector<PrfSelected>{{"GLOBAL", std::nullopt}};
    list.items = std::vector<config::prfitem::PrfItem>{l1};
    install(list);
    load("  - {name: auto, type: url-test, proxies: [A]}\n");
    proxies({{"GLOBAL", group("Selector", {"DIRECT", "auto"}, "DIRECT")},
             {"auto", group("URLTest", {"A"}, "A")}});
    EXPECT_TRUE(tw_test::block_on(
        config::profiles::restore_global_selection(tw_test::own_config(), *state_)));
    EXPECT_TRUE(core_.requests().empty());

    // Without the remembered choice GLOBAL is moved to the visible group.
    l1.selected.reset();
    list.items = std::vector<config::prfitem::PrfItem>{l1};
    install(list);
    EXPECT_TRUE(tw_test::block_on(
        config::profiles::restore_global_selection(tw_test::own_config(), *state_)));
    EXPECT_EQ(selections(), (std::vector<std::string>{"GLOBAL=auto"}));
}

TEST_F(SelectionRestore, ProxyCommandsChangeTheCoreFirstThenRemember) {
    IProfiles list;
    list.current = "L1";
    auto l1 = tw_test::item("L1", "local", "L1.yaml");
    l1.selected = std::vector<PrfSelected>{{"H", "Y"}};
    list.items = std::vector<config::prfitem::PrfItem>{l1};
    install(list);
    load(
        "  - {name: G, type: select, proxies: [A, B]}\n"
        "  - {name: H, type: select, proxies: [Y, Z]}\n"
        "  - {name: U, type: url-test, proxies: [W, X]}\n");
    using tw_test::block_on;
    // On the object the running test reads now (a restart renews it).
    const auto switch_node = [this](std::string group, std::string node, bool unfix) {
        const cmd::proxy::Context context{tw_test::own_config(), state_};
        return block_on(
            cmd::proxy::switch_proxy_node(context, std::move(group), std::move(node), unfix));
    };
    const auto releases = [&] {
        std::vector<std::string> out;
        for (auto& r : core_.requests())
            if (r["method"] == "DELETE") out.push_back(r["path"]);
        return out;
    };

    EXPECT_TRUE(switch_node("G", "B", false));
    EXPECT_EQ(selections(), (std::vector<std::string>{"G=B"}));
    EXPECT_EQ(committed().items->front().selected,
              (std::vector<PrfSelected>{{"H", "Y"}, {"G", "B"}}));

    // Unfix releases an automatic group in the core whatever name comes with it; a selector
    // holds no pin (the core refuses to release one), so only the remembered choice goes.
    EXPECT_TRUE(switch_node("G", "ignored", true));
    EXPECT_TRUE(releases().empty());
    EXPECT_EQ(restart().items->front().selected, (std::vector<PrfSelected>{{"H", "Y"}}));
    EXPECT_TRUE(switch_node("U", "X", false));
    EXPECT_TRUE(switch_node("U", "ignored", true));
    EXPECT_EQ(releases(), (std::vector<std::string>{"/proxies/U"}));
    EXPECT_EQ(restart().items->front().selected, (std::vector<PrfSelected>{{"H", "Y"}}));
    // A group the core does not know is released nowhere and keeps what is remembered.
    EXPECT_FALSE(switch_node("nowhere", "ignored", true));
    EXPECT_EQ(releases().size(), 1u);
    EXPECT_EQ(restart().items->front().selected, (std::vector<PrfSelected>{{"H", "Y"}}));

    // A refusal of the core changes nothing and answers without a code.
    core_.script({{"method", "PUT"},
                  {"path", "/proxies/H"},
                  {"status", 400},
                  {"json", {{"message", "no node Z"}}}});
    auto refused = switch_node("H", "Z", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::nullopt);
    EXPECT_FALSE(refused.error().detail.empty());
    EXPECT_EQ(committed().items->front().selected, (std::vector<PrfSelected>{{"H", "Y"}}));

    // Recording a pair already remembered leaves the file alone.
    const auto file = list_file();
    EXPECT_TRUE(block_on(
        cmd::proxy::record_selected_node(cmd::proxy::Context{tw_test::own_config()}, "H", "Y")));
    EXPECT_EQ(list_file(), file);
    EXPECT_TRUE(block_on(
        cmd::proxy::record_selected_node(cmd::proxy::Context{tw_test::own_config()}, "H", "Q")));
    EXPECT_EQ(restart().items->front().selected, (std::vector<PrfSelected>{{"H", "Q"}}));
}

TEST_F(SelectionRestore, AFreshStartWithoutAProfileHasNothingToPutBackAndIsNoError) {
    install(IProfiles{});
    tw_test::LogCapture log;
    std::promise<void> p;
    auto waited = p.get_future();
    boost::asio::co_spawn(
        tw_test::test_runtime().task_executor(),
        config::profiles::wait_for_selection_restore(tw_test::own_config(), state_),
        [&p](std::exception_ptr) { p.set_value(); });
    ASSERT_TRUE(drive_until([&] { return waited.wait_for(0ms) == std::future_status::ready; }, 4s));
    wait_runs();
    // The run's last line comes after any error it logged.
    ASSERT_TRUE(drive_until([&] { return log.contains("activating selected nodes done!"); }))
        << log.text();
    EXPECT_FALSE(log.contains("ERROR")) << log.text();
    EXPECT_FALSE(log.contains("failed to activate selected nodes")) << log.text();
    EXPECT_TRUE(selections().empty());
}

TEST_F(SelectionRestore, TheCallerWaitsThreeSecondsAtMost) {
    IProfiles list;
    list.current = "L1";
    auto l1 = tw_test::item("L1", "local", "L1.yaml");
    l1.selected = std::vector<PrfSelected>{{"G", "B"}};
    list.items = std::vector<config::prfitem::PrfItem>{l1};
    install(list);
    core_.script({{"method", "GET"}, {"path", "/proxies"}, {"hang", true}});
    const auto start = clock_.now();
    std::promise<void> p;
    auto waited = p.get_future();
    boost::asio::co_spawn(
        tw_test::test_runtime().task_executor(),
        config::profiles::wait_for_selection_restore(tw_test::own_config(), state_),
        [&p](std::exception_ptr) { p.set_value(); });
    ASSERT_TRUE(drive_until([&] { return waited.wait_for(0ms) == std::future_status::ready; }, 5s));
    EXPECT_GE(clock_.now() - start, 3s);
    EXPECT_LT(clock_.now() - start, 4s);
    EXPECT_TRUE(selections().empty());
}

// A run that restored "G" and keeps watching for a group the core never shows ("Never").
class WatchingRestore : public SelectionRestore {
  protected:
    void SetUp() override {
        SelectionRestore::SetUp();
        IProfiles list;
        list.current = "L1";
        l1 = tw_test::item("L1", "local", "L1.yaml");
        l1.selected = std::vector<PrfSelected>{{"G", "B"}, {"Never", "X"}};
        list.items = std::vector<config::prfitem::PrfItem>{l1};
        install(list);
        load("  - {name: G, type: select, proxies: [A, B]}\n");
        std::promise<void> p;
        auto waited = p.get_future();
        boost::asio::co_spawn(
            tw_test::test_runtime().task_executor(),
            config::profiles::wait_for_selection_restore(tw_test::own_config(), state_),
            [&p](std::exception_ptr) { p.set_value(); });
        ASSERT_TRUE(
            drive_until([&] { return waited.wait_for(0ms) == std::future_status::ready; }, 4s));
    }
    config::prfitem::PrfItem l1;
};

TEST_F(WatchingRestore, TheEndAtExitStopsAWatchingRunWithoutStartingAnother) {
    EXPECT_EQ(selections(), (std::vector<std::string>{"G=B"}));

    // The run still watches for "Never"; the end stops it at its next check. Its checks ask
    // the core for real while the virtual clock runs on, so the bound is the watch's own
    // 30 s, which the run would wait out if the end did not stop it.
    auto ended = std::async(std::launch::async, [] {
        config::profiles::end_selection_restores(
            tw_test::own_config(), tw_test::test_runtime().task_executor(), std::chrono::hours(1));
    });
    EXPECT_TRUE(drive_until([&] { return ended.wait_for(0ms) == std::future_status::ready; }, 25s));
    // Whatever happened above, the end must return before the test does.
    ASSERT_TRUE(drive_until([&] { return ended.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_EQ(selections(), (std::vector<std::string>{"G=B"}));
    // A run that restores once would have repaired the list by dropping "Never".
    EXPECT_EQ(committed().items->front().selected, l1.selected);
}

TEST_F(WatchingRestore, TheEndAtExitDoesNotWaitOutTheProxyWaitOfACoreThatIsGone) {
    // The core is gone: each request of the watch fails at once, for up to 10 seconds.
    ASSERT_TRUE(
        dravlin::mihomo::update_socket_path(*state_, (home.path() / "nobody.sock").string()));
    pass(2s);
    auto ended = std::async(std::launch::async, [] {
        config::profiles::end_selection_restores(
            tw_test::own_config(), tw_test::test_runtime().task_executor(), std::chrono::hours(1));
    });
    EXPECT_TRUE(drive_until([&] { return ended.wait_for(0ms) == std::future_status::ready; }, 2s));
    ASSERT_TRUE(drive_until([&] { return ended.wait_for(0ms) == std::future_status::ready; }));
}

TEST_F(SelectionRestore, ANewerRunWaitsForTheOlderOneWhichStopsWithoutEffect) {
    IProfiles list;
    list.current = "L1";
    auto l1 = tw_test::item("L1", "local", "L1.yaml");
    l1.selected = std::vector<PrfSelected>{{"G", "B"}};
    list.items = std::vector<config::prfitem::PrfItem>{l1};
    install(list);
    // The first run is stuck asking for the proxies when the second is scheduled.
    core_.script({{"method", "GET"}, {"path", "/proxies"}, {"hang", true}});
    const auto start = clock_.now();
    (void)config::profiles::schedule_selection_restore(
        tw_test::own_config(), state_, tw_test::test_runtime().task_executor(), true);
    pass(1s);
    tw_test::block_on(config::profiles::cancel_selection_restore(tw_test::own_config(), state_));
    proxies({{"G", group("Selector", {"A", "B"}, "A")}});
    ASSERT_TRUE(drive_until([&] { return !selections().empty(); }, 20s));
    // Selected once, by the second run, after the first one's wait had run out.
    EXPECT_EQ(selections(), (std::vector<std::string>{"G=B"}));
    EXPECT_GE(clock_.now() - start, 10s);
    wait_runs();
    EXPECT_EQ(selections().size(), 1u);
}

}  // namespace
