#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/config.hpp"
#include "core/notify/handle.hpp"
#include "lib/event_handlers.hpp"
#include "lib/server.hpp"
#include "shell/app.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using core::notify::handle::Handle;
using feat::window::CleanupOutcome;
using shell::RunEvent;
namespace handlers = app_lib::event_handlers;

struct Calls {
    std::atomic<int> quits{0};
    std::atomic<int> cleanups{0};
    std::atomic<int> exited{0};
    std::atomic<int> registered{0};
    std::atomic<int> unregistered{0};
    std::atomic<int> hides{0};
    std::string cleanup_thread;
};

// What the handler reaches, as the test decides; an unset function does nothing.
struct Surroundings final : handlers::Mediator {
    tw_test::Slot<void()> quit, exit_words, hide;
    tw_test::Slot<boost::asio::awaitable<CleanupOutcome>()> cleanup;
    tw_test::Slot<boost::asio::awaitable<void>()> register_keys;
    tw_test::Slot<base::Status()> unregister_keys;
    std::atomic<bool> lightweight{false};

    void run_quit() override {
        if (auto f = quit.get()) f();
    }
    // Runs on the clean-up thread and may outlive the test: the function is copied first.
    boost::asio::awaitable<CleanupOutcome> session_cleanup() override {
        auto f = cleanup.get();
        if (f) co_return co_await f();
        co_return CleanupOutcome{};
    }
    void exited() override {
        if (auto f = exit_words.get()) f();
    }
    void hide_main_window() override {
        if (auto f = hide.get()) f();
    }
    boost::asio::awaitable<void> register_hotkeys() override {
        auto f = register_keys.get();
        if (f) co_await f();
    }
    base::Status unregister_hotkeys() override {
        auto f = unregister_keys.get();
        return f ? f() : base::Status{};
    }
    bool in_lightweight_mode() override { return lightweight.load(); }
};

class RunEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& h = surroundings;
        h.quit = [c = calls] { ++c->quits; };
        h.cleanup = [c = calls]() -> boost::asio::awaitable<CleanupOutcome> {
            ++c->cleanups;
            c->cleanup_thread = base::current_thread_name();
            co_return CleanupOutcome{"", false, true};
        };
        h.exit_words = [c = calls] { ++c->exited; };
        h.hide = [c = calls] { ++c->hides; };
        h.register_keys = [c = calls]() -> boost::asio::awaitable<void> {
            ++c->registered;
            co_return;
        };
        h.unregister_keys = [c = calls]() -> base::Status {
            ++c->unregistered;
            return base::fail("nothing registered");
        };
    }
    void TearDown() override { notices.set_exiting(false); }
    static RunEvent exit_request(std::optional<int> code) {
        RunEvent ev{RunEvent::Kind::ExitRequested};
        ev.exit_code = code;
        return ev;
    }
    static RunEvent window_event(std::string label, const shell::WindowEvent& we) {
        RunEvent ev{RunEvent::Kind::WindowEvent};
        ev.label = std::move(label);
        ev.window_event = &we;
        return ev;
    }

    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    Surroundings surroundings;
    tw_test::TestServerRoutes routes;
    app_lib::server::InstanceServer server{routes};
    Handle notices{tw_test::test_runtime()};
    handlers::RunEvents events{surroundings, server, notices, tw_test::own_config()};
};

TEST_F(RunEventsTest, ReadyIsSkippedWhileExitingThenMarksTheApplicationReady) {
    {
        // A fresh server starts not ready.
        const bool before = server.app_ready();
        notices.set_exiting(true);
        tw_test::LogCapture log;
        events.handle_run_event(RunEvent{RunEvent::Kind::Ready});
        EXPECT_EQ(server.app_ready(), before);
        EXPECT_EQ(log.text(), "");
        notices.set_exiting(false);
    }
    tw_test::LogCapture log;
    events.handle_run_event(RunEvent{RunEvent::Kind::Ready});
    EXPECT_TRUE(server.app_ready());
    events.handle_run_event(RunEvent{RunEvent::Kind::Resumed});
    EXPECT_EQ(log.count("[System] 应用就绪"), 2u) << log.text();
}

TEST_F(RunEventsTest, ExitRequestsArePreventedOrPassedAndOnlyAnUnaskedOneQuits) {
    struct Case {
        bool lightweight;
        bool exiting;
        std::optional<int> code;
        bool prevented;
        int quits;
    };
    const std::vector<Case> cases = {
        {false, false, std::nullopt, true, 1},
        {false, true, std::nullopt, true, 0},  // a quit is already running
        {false, false, 0, false, 0},
        {false, true, 1, false, 0},
        {true, false, 0, true, 0},  // lightweight mode lives on without a window
        {true, false, std::nullopt, true, 0},
        {true, true, 0, false, 0},  // ... but not through its own quit
    };
    for (const auto& c : cases) {
        surroundings.lightweight = c.lightweight;
        notices.set_exiting(c.exiting);
        calls->quits = 0;
        RunEvent ev = exit_request(c.code);
        events.handle_run_event(ev);
        EXPECT_EQ(*ev.prevent_exit, c.prevented)
            << c.lightweight << c.exiting << c.code.value_or(-1);
        EXPECT_EQ(calls->quits.load(), c.quits)
            << c.lightweight << c.exiting << c.code.value_or(-1);
    }
}

TEST_F(RunEventsTest, ExitAfterAQuitOnlyWritesTheLastRecord) {
    notices.set_exiting(true);
    events.handle_run_event(RunEvent{RunEvent::Kind::Exit});
    EXPECT_EQ(calls->cleanups.load(), 0);
    EXPECT_EQ(calls->exited.load(), 1);
}

TEST_F(RunEventsTest, SessionEndRunsOneCleanUpOnItsOwnThread) {
    tw_test::LogCapture log;
    events.handle_run_event(RunEvent{RunEvent::Kind::Exit});
    EXPECT_TRUE(notices.is_exiting());
    EXPECT_EQ(calls->cleanups.load(), 1);
    EXPECT_EQ(calls->cleanup_thread, "tarnwick-session-ending");
    EXPECT_EQ(calls->exited.load(), 1);
    EXPECT_TRUE(log.contains(
        "[System] Unpreventable session-ending best-effort cleanup returned - core stopped: true, "
        "all cleanup successful: false"))
        << log.text();
    // The flag was set before the thread started: a second end starts nothing.
    events.handle_run_event(RunEvent{RunEvent::Kind::Exit});
    EXPECT_EQ(calls->cleanups.load(), 1);
    EXPECT_EQ(calls->exited.load(), 2);
}

TEST_F(RunEventsTest, ASessionEndCleanUpThatOutlastsThreeSecondsIsAbandoned) {
    base::ManualClock clock;
    base::ScopedTimeSource manual(clock);
    auto finished = std::make_shared<std::promise<void>>();
    surroundings.cleanup = [finished]() -> boost::asio::awaitable<CleanupOutcome> {
        co_await base::sleep_for(5s);
        finished->set_value();
        co_return CleanupOutcome{"", true, true};
    };

    tw_test::LogCapture log;
    std::thread loop([this] { events.handle_run_event(RunEvent{RunEvent::Kind::Exit}); });
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (clock.sleepers() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    ASSERT_EQ(clock.sleepers(), 2u);
    clock.advance(3s);
    loop.join();
    EXPECT_TRUE(
        log.contains("[System] Session-ending cleanup abandoned; exiting without it: still running "
                     "after 3000 ms"))
        << log.text();
    EXPECT_EQ(calls->exited.load(), 1);
    // Never joined: the clean-up runs on by itself.
    clock.advance(2s);
    finished->get_future().get();
}

TEST_F(RunEventsTest, ACleanUpThatEndsWithoutAResultIsReported) {
    surroundings.cleanup = []() -> boost::asio::awaitable<CleanupOutcome> {
        throw std::runtime_error("clean-up broke");
        co_return CleanupOutcome{};
    };
    tw_test::LogCapture log;
    events.handle_run_event(RunEvent{RunEvent::Kind::Exit});
    EXPECT_TRUE(log.contains(
        "Session-ending cleanup abandoned; exiting without it: cleanup thread ended without a "
        "result"))
        << log.text();
}

TEST_F(RunEventsTest, ClosingMainHidesItUnlessExitingAndOtherWindowsAreLeftAlone) {
    shell::WindowEvent close{shell::WindowEvent::Kind::CloseRequested};
    events.handle_run_event(window_event("main", close));
    EXPECT_TRUE(*close.prevent_close);
    EXPECT_EQ(calls->hides.load(), 1);

    shell::WindowEvent other{shell::WindowEvent::Kind::CloseRequested};
    events.handle_run_event(window_event("update-splash", other));
    events.handle_run_event(window_event("mainx", other));
    events.handle_run_event(RunEvent{RunEvent::Kind::WebviewEvent});
    EXPECT_FALSE(*other.prevent_close);
    EXPECT_EQ(calls->hides.load(), 1);

    notices.set_exiting(true);
    shell::WindowEvent during_quit{shell::WindowEvent::Kind::CloseRequested};
    events.handle_run_event(window_event("main", during_quit));
    EXPECT_FALSE(*during_quit.prevent_close);
    EXPECT_EQ(calls->hides.load(), 1);
}

class HotkeyFocusTest : public RunEventsTest {
  protected:
    // The events' object, fresh for the test, reads this test's home on its first use.
    void SetUp() override { RunEventsTest::SetUp(); }
    void TearDown() override { RunEventsTest::TearDown(); }
    // Sets the committed value, or only drafts it.
    void set_global_hotkey(std::optional<bool> on, bool commit = true) {
        // The draft has no empty state, so it travels through a pointer.
        auto get = []() -> boost::asio::awaitable<config::config::GlobalConfig*> {
            co_return co_await tw_test::own_config().records();
        };
        auto& draft = tw_test::block_on(get())->pelmar;
        draft.edit_draft([&](config::pelmar::IPelmar& p) { p.enable_global_hotkey = on; });
        if (commit) draft.apply();
    }
    void focus(bool focused) { tw_test::block_on(events.hotkey_refresh_task(focused)); }
    tw_test::TempAppHome home;
};

TEST_F(HotkeyFocusTest, HotkeysFollowTheFocusOnlyWhenNotGlobal) {
    for (std::optional<bool> on : {std::optional<bool>{}, std::optional<bool>{true}}) {
        set_global_hotkey(on);
        focus(true);
        focus(false);
        EXPECT_EQ(calls->registered.load() + calls->unregistered.load(), 0);
    }
    // A draft that is not committed yet is not seen.
    set_global_hotkey(false, false);
    focus(true);
    EXPECT_EQ(calls->registered.load(), 0);

    set_global_hotkey(false);
    focus(true);
    EXPECT_EQ(calls->registered.load(), 1);
    EXPECT_EQ(calls->unregistered.load(), 0);
    focus(false);
    EXPECT_EQ(calls->unregistered.load(), 1);
}

}  // namespace
