#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "shell/app.hpp"
#include "shell/asset_build.hpp"
#include "support/test_assets.hpp"

namespace {

using shell::RunEvent;

std::string describe(const RunEvent& ev) {
    switch (ev.kind) {
        case RunEvent::Kind::Ready:
            return "ready";
        case RunEvent::Kind::ExitRequested:
            return ev.exit_code ? "exit requested " + std::to_string(*ev.exit_code)
                                : "exit requested";
        case RunEvent::Kind::Exit:
            return "exit";
        default:
            return "other";
    }
}

// A headless application whose run events are recorded and answered by `react`.
class RunEventsShellTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tw_test::build_assets(table_, view_)); }
    std::unique_ptr<shell::App> build(std::function<void(shell::App&, const RunEvent&)> react) {
        auto ctx = shell::manifest::build_context(view_);
        EXPECT_TRUE(ctx);
        auto app = shell::Builder(std::move(*ctx))
                       .headless(true)
                       .on_run_event([this, react](shell::App& a, const RunEvent& ev) {
                           seen.push_back(describe(ev));
                           react(a, ev);
                       })
                       .build(rt_.executor());
        EXPECT_TRUE(app) << app.error().chained();
        return std::move(*app);
    }
    std::vector<std::string> seen;
    base::Runtime rt_{2};
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
};

TEST_F(RunEventsShellTest, ReadyThenAnAskedExitThenTheEnd) {
    auto app = build([](shell::App& a, const RunEvent& ev) {
        if (ev.kind == RunEvent::Kind::Ready) a.exit(3);
    });
    EXPECT_EQ(app->run(), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "exit requested 3", "exit"}));
}

TEST_F(RunEventsShellTest, APreventedExitKeepsTheLoopRunning) {
    int requests = 0;
    auto app = build([&requests](shell::App& a, const RunEvent& ev) {
        if (ev.kind == RunEvent::Kind::Ready) a.exit(4);
        if (ev.kind == RunEvent::Kind::ExitRequested && requests++ == 0) {
            *ev.prevent_exit = true;
            a.exit(5);
        }
    });
    EXPECT_EQ(app->run(), 5);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"ready", "exit requested 4", "exit requested 5", "exit"}));
}

TEST_F(RunEventsShellTest, InterruptAsksWithoutACodeAndTerminationJustEnds) {
    auto interrupted = build([](shell::App& a, const RunEvent& ev) {
        if (ev.kind == RunEvent::Kind::Ready) std::raise(SIGINT);
        // The application decides: here it quits with its own code.
        if (ev.kind == RunEvent::Kind::ExitRequested && !ev.exit_code) {
            *ev.prevent_exit = true;
            a.exit(7);
        }
    });
    EXPECT_EQ(interrupted->run(), 7);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"ready", "exit requested", "exit requested 7", "exit"}));

    seen.clear();
    auto terminated = build([](shell::App&, const RunEvent& ev) {
        if (ev.kind == RunEvent::Kind::Ready) std::raise(SIGTERM);
    });
    EXPECT_EQ(terminated->run(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "exit"}));
}

TEST_F(RunEventsShellTest, ARestartCannotBePreventedAndIsLeftToTheCaller) {
    auto app = build([](shell::App& a, const RunEvent& ev) {
        if (ev.kind == RunEvent::Kind::Ready) a.restart();
        if (ev.kind == RunEvent::Kind::ExitRequested) *ev.prevent_exit = true;
    });
    EXPECT_EQ(app->run(), 0);
    EXPECT_TRUE(app->restart_requested());
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "exit requested 0", "exit"}));
}

}  // namespace

namespace {

// Lightweight mode destroys "main" and makes it again at once: the new window must not be
// freed with the old one, and the old one's listeners must not hear the new one.
TEST_F(RunEventsShellTest, ADestroyedWindowFreesItsLabelAtOnceAndTakesItsListeners) {
    int closes = 0;
    shell::Window* second = nullptr;
    std::optional<std::uint32_t> stale;
    bool still_there = false;
    auto app = build([&](shell::App& a, const RunEvent& ev) {
        if (ev.kind != RunEvent::Kind::Ready) return;
        shell::WindowConfig config;
        config.label = "main";
        auto first = a.create_window(config);
        ASSERT_TRUE(first);
        stale = a.listen_window("main", shell::WindowEvent::Kind::CloseRequested,
                                [&closes](const shell::WindowEvent&) { ++closes; });
        ASSERT_TRUE(stale);
        EXPECT_FALSE(a.listen_window("other", shell::WindowEvent::Kind::CloseRequested,
                                     [](const shell::WindowEvent&) {}))
            << "no such window";
        (*first)->destroy();
        EXPECT_EQ(a.get_window("main"), nullptr);
        auto again = a.create_window(config);
        ASSERT_TRUE(again);
        second = *again;
        a.unlisten_window(*stale);  // gone with its window: nothing happens
        // After the old window was freed on the main loop, the new one still stands.
        shell::App::run_on_main([&] {
            still_there = a.get_window("main") == second;
            a.exit(0);
        });
    });
    EXPECT_EQ(app->run(), 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "other", "exit requested 0", "exit"}))
        << "the last window never went, so the shell never asked to end on its own";
    EXPECT_TRUE(still_there);
    EXPECT_EQ(closes, 0);
}

}  // namespace

namespace {

// Work for the toolkit asked from another thread while no loop runs, before the loop starts
// (a second launch during start-up) or after it ended (a show during the quit), waits for
// the main thread: it never runs on the asking thread.
TEST_F(RunEventsShellTest, WorkAskedFromAnotherThreadWhileNoLoopRunsWaitsForTheMainThread) {
    const auto main_thread = std::this_thread::get_id();
    std::vector<std::string> where;
    auto ask = [&where, main_thread](std::string when) {
        std::thread worker([&where, main_thread, when] {
            shell::App::run_on_main([&where, main_thread, when] {
                where.push_back(when + (std::this_thread::get_id() == main_thread
                                            ? " on the main thread"
                                            : " on the worker"));
            });
        });
        worker.join();
    };
    auto app = build([](shell::App& a, const RunEvent& ev) {
        if (ev.kind == RunEvent::Kind::Ready) a.exit(0);
    });
    ask("before the loop");
    EXPECT_TRUE(where.empty());
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(where, (std::vector<std::string>{"before the loop on the main thread"}));

    ask("after the loop");
    EXPECT_EQ(where.size(), 1U);
    // The main thread itself still runs its own at once.
    shell::App::run_on_main([&where] { where.push_back("asked on the main thread"); });
    EXPECT_EQ(where.back(), "asked on the main thread");
    // Left queued, it runs wherever the main thread turns the loop next.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(where, (std::vector<std::string>{"before the loop on the main thread",
                                               "asked on the main thread",
                                               "after the loop on the main thread"}));
}

}  // namespace
