// Global hotkeys: the entries of the settings, registration by difference, the press
// gate and the nine functions with their notifications, through a recording facility.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/notify/desktop.hpp"
#include "core/notify/handle.hpp"
#include "i18n/i18n.hpp"
#include "support/announced.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace hotkey = core::hotkey;
namespace desktop = core::notify::desktop;
using Strings = std::vector<std::string>;

// Notifications and in-app notices, waited for from the tasks that send them.
class Shown final : public desktop::Notifier {
  public:
    base::Status show(const std::string& title, const std::string& body) override {
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(title + " | " + body);
        }
        cv_.notify_all();
        return {};
    }
    Strings wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return shown_.size() >= n; });
        return shown_;
    }
    Strings now() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    Strings shown_;
};

class Hotkeys : public ::testing::Test {
  protected:
    void SetUp() override {
        sink_.emplace([this](const core::notify::handle::FrontendEvent& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e.name + " " + e.payload.dump());
        });
        announced_.emplace(sink_->handle);
        tarnwick_i18n::set_language("en");
        tw_test::test_runtime();
        around.lightweight = &own_lightweight.mode;
    }
    void TearDown() override {
        announced_.reset();
        sink_.reset();
    }
    void settings(const std::string& yaml) { home.write("pelmar.yaml", yaml); }
    // The loaded settings replaced, for the hotkeys built on the object that read them.
    void replace_settings(config::pelmar::IPelmar next) {
        auto& settings = tw_test::block_on(tw_test::own_config().records())->pelmar;
        settings.edit_draft([&](config::pelmar::IPelmar& p) { p = std::move(next); });
        settings.apply();
    }
    void init() { tw_test::block_on(hotkeys.init(false)); }
    Strings events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits (bounded) until `decided` presses went through the press task and `done`
    // function tasks ended, counted from the test's start.
    void settle(std::uint64_t decided, std::uint64_t done) {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < give_up) {
            const auto p = hotkeys.progress();
            if (p.presses_decided >= start_.presses_decided + decided &&
                p.functions_done >= start_.functions_done + done)
                return;
            std::this_thread::yield();
        }
        ADD_FAILURE() << "the hotkey tasks did not finish";
    }
    std::uint64_t started() const {
        return hotkeys.progress().functions_started - start_.functions_started;
    }
    // A fresh instance counts from nothing.
    hotkey::Progress start_{};

    tw_test::TempAppHome home;
    tw_test::RecordingHotkeyFacility facility;
    tw_test::TestHotkeySurroundings around;
    Shown shown;
    desktop::Desktop desktop_{shown};
    hotkey::Hotkeys hotkeys{facility, around, desktop_, tw_test::own_config(),
                            tw_test::test_runtime()};
    tw_test::CountingLightweightWindow window;
    // The manager the lightweight mode's tray shows.
    tw_test::TestManager managed;
    tw_test::OwnLightweight own_lightweight{window, managed.manager};
    std::mutex mutex_;
    Strings events_;
    std::optional<tw_test::EventSink> sink_;
    std::optional<tw_test::HandleAnnouncer> announced_;
};

TEST(HotkeyNames, EveryFunctionByItsExactNameAndCode) {
    const std::vector<std::pair<std::string, int>> names = {
        {"open_or_close_dashboard", 0}, {"ruruv_mode_rule", 1},     {"ruruv_mode_global", 2},
        {"ruruv_mode_direct", 3},       {"toggle_system_proxy", 4}, {"toggle_tun_mode", 5},
        {"entry_lightweight_mode", 6},  {"reactivate_profiles", 7}, {"quit", 8}};
    for (const auto& [text, code] : names) {
        auto f = hotkey::parse_hotkey_function(text);
        ASSERT_TRUE(f) << text;
        EXPECT_EQ(static_cast<int>(*f), code);
        EXPECT_EQ(hotkey::name(*f), text);
    }
    for (std::string bad : {"Quit", "", " quit", "quit "}) {
        auto f = hotkey::parse_hotkey_function(bad);
        ASSERT_FALSE(f) << bad;
        EXPECT_EQ(f.error().message(), "invalid hotkey function: " + bad);
    }
}

TEST(HotkeySets, EntriesSplitCollectAndDiff) {
    EXPECT_EQ(hotkey::split_entry("quit,Alt+Q,ignored").key, "Alt+Q");
    EXPECT_EQ(hotkey::split_entry(" quit , Alt+Q").func, " quit ");
    EXPECT_EQ(hotkey::split_entry(" quit , Alt+Q").key, " Alt+Q");
    EXPECT_FALSE(hotkey::split_entry("quit").key);
    EXPECT_EQ(hotkey::split_entry(",Alt+Q").func, "");

    const auto set = hotkey::collect_hotkey_set(
        {"quit,Alt+Q", "nocomma", "ruruv_mode_rule,Alt+R", "quit,Alt+R,x"});
    EXPECT_EQ(set, (hotkey::HotkeySet{{"Alt+Q", "quit"}, {"Alt+R", "quit"}}));

    const hotkey::HotkeySet old_set{{"A", "quit"}, {"B", "ruruv_mode_rule"}, {"C", "quit"}};
    const hotkey::HotkeySet new_set{
        {"B", "ruruv_mode_rule"}, {"C", "toggle_tun_mode"}, {"D", "quit"}};
    const auto diff = hotkey::diff_hotkey_sets(old_set, new_set);
    EXPECT_EQ(diff.remove, (Strings{"A", "C"}));
    EXPECT_EQ(diff.add, (std::vector<std::pair<std::string, std::string>>{{"C", "toggle_tun_mode"},
                                                                          {"D", "quit"}}));
    EXPECT_EQ(hotkey::diff_hotkey_sets({}, new_set).add.size(), 3u);
    EXPECT_EQ(hotkey::diff_hotkey_sets(old_set, {}).remove, (Strings{"A", "B", "C"}));
}

TEST_F(Hotkeys, InitRegistersTheValidEntriesAndLogsEachBadOne) {
    settings(
        "hotkeys:\n- open_or_close_dashboard,Ctrl+D\n- quit\n- ',Alt+E'\n"
        "- ruruv_mode_rule,Alt+R,third\n- toggle_tun_mode,!bad\n"
        "- quit,Alt+R\n");
    tw_test::LogCapture log;
    init();
    // The later entry on Alt+R replaced the earlier one.
    EXPECT_EQ(facility.keys(), (Strings{"Alt+R", "Ctrl+D"}));
    EXPECT_EQ(facility.calls(), (Strings{"register Ctrl+D", "register Alt+R", "register !bad",
                                         "unregister Alt+R", "register Alt+R"}));
    EXPECT_TRUE(log.contains("[Hotkey] Invalid hotkey configuration: `None`:`quit`"));
    EXPECT_TRUE(
        log.contains("[Hotkey] Failed to register hotkey Alt+E -> : invalid hotkey function: "));
    EXPECT_TRUE(log.contains("[Hotkey] Failed to register hotkey !bad -> toggle_tun_mode"));
    // Every entry as read, the bad ones too.
    EXPECT_EQ(hotkeys.current().size(), 6u);
}

TEST_F(Hotkeys, AnEmptyListClearsTheAppliedOneAndAnUnsetListKeepsIt) {
    settings("hotkeys:\n- quit,Alt+Q\n");
    init();
    EXPECT_EQ(hotkeys.current(), (Strings{"quit,Alt+Q"}));
    replace_settings({.language = "en"});
    tw_test::LogCapture unset;
    init();
    EXPECT_TRUE(unset.contains("No hotkeys configured"));
    EXPECT_EQ(hotkeys.current(), (Strings{"quit,Alt+Q"}));
    replace_settings({.hotkeys = std::vector<std::string>{}});
    tw_test::LogCapture empty;
    init();
    EXPECT_TRUE(empty.contains("Has 0 hotkeys need to register"));
    EXPECT_TRUE(hotkeys.current().empty());

    tw_test::block_on(hotkeys.init(true));
    EXPECT_EQ(facility.calls(), (Strings{"register Alt+Q"})) << "skip registers nothing";
}

TEST_F(Hotkeys, UpdateRegistersOnlyTheDifference) {
    ASSERT_TRUE(tw_test::block_on(hotkeys.update({"quit,Alt+Q", "ruruv_mode_rule,Alt+R"})));
    EXPECT_EQ(facility.keys(), (Strings{"Alt+Q", "Alt+R"}));
    facility.clear_calls();

    // The same list: nothing touched, the list still replaced.
    ASSERT_TRUE(tw_test::block_on(hotkeys.update({"ruruv_mode_rule,Alt+R", "quit,Alt+Q"})));
    EXPECT_TRUE(facility.calls().empty());
    EXPECT_EQ(hotkeys.current(), (Strings{"ruruv_mode_rule,Alt+R", "quit,Alt+Q"}));

    // One key to another function, one gone, one new.
    ASSERT_TRUE(
        tw_test::block_on(hotkeys.update({"ruruv_mode_global,Alt+R", "toggle_tun_mode,Alt+T"})));
    EXPECT_EQ(facility.calls(), (Strings{"unregister Alt+Q", "unregister Alt+R", "register Alt+R",
                                         "register Alt+T"}));
    EXPECT_EQ(facility.keys(), (Strings{"Alt+R", "Alt+T"}));

    // The first failed registration ends it; the list applied stays the old one.
    facility.clear_calls();
    auto st = tw_test::block_on(hotkeys.update({"nope,Alt+A", "quit,Alt+B"}));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "invalid hotkey function: nope");
    EXPECT_EQ(hotkeys.current(), (Strings{"ruruv_mode_global,Alt+R", "toggle_tun_mode,Alt+T"}));
    EXPECT_EQ(facility.calls(), (Strings{"unregister Alt+R", "unregister Alt+T"}))
        << "removals done stay done; Alt+B is never reached";
}

TEST_F(Hotkeys, AHeldKeyRunsItsFunctionOnceUntilReleased) {
    ASSERT_TRUE(tw_test::block_on(hotkeys.update({"ruruv_mode_direct,Alt+D"})));
    tw_test::LogCapture log;
    ASSERT_TRUE(facility.press("Alt+D"));
    ASSERT_TRUE(facility.press("Alt+D"));  // the system repeats the key
    settle(1, 1);
    EXPECT_EQ(shown.now(), (Strings{"Mode Switch | Switched to Direct."}));
    EXPECT_EQ(around.calls(), (Strings{"mode direct"}));
    EXPECT_TRUE(log.contains("Ignoring repeated hotkey press: HotKey { keys: Alt+D }"));
    facility.press("Alt+D", hotkey::ShortcutState::Released);
    facility.press("Alt+D");
    settle(2, 2);
    EXPECT_EQ(around.calls(), (Strings{"mode direct", "mode direct"}));
}

TEST_F(Hotkeys, WithoutGlobalHotkeysAPressRunsOnlyOverTheVisibleFocusedWindow) {
    settings("enable_global_hotkey: false\n");
    ASSERT_TRUE(tw_test::block_on(hotkeys.update({"ruruv_mode_rule,Alt+R"})));
    const std::vector<std::optional<core::hotkey::MainWindowView>> refused = {
        std::nullopt, core::hotkey::MainWindowView{false, false},
        core::hotkey::MainWindowView{true, false}, core::hotkey::MainWindowView{false, true}};
    std::uint64_t pressed = 0;
    for (const auto& w : refused) {
        around.window = w;
        facility.press("Alt+R");
        facility.press("Alt+R", hotkey::ShortcutState::Released);
        settle(++pressed, 0);
    }
    EXPECT_EQ(started(), 0u);
    around.window = core::hotkey::MainWindowView{true, true};
    facility.press("Alt+R");
    settle(++pressed, 1);
    EXPECT_EQ(around.calls(), (Strings{"mode rule"}));
}

TEST_F(Hotkeys, QuitOnQRunsOnlyFromTheFocusedWindowWhateverTheSetting) {
    ASSERT_TRUE(tw_test::block_on(hotkeys.update({"quit,Ctrl+Q", "quit,Alt+X"})));
    // The Q path decides on the event-loop thread, at once.
    around.window = std::nullopt;  // lightweight mode: no window
    facility.press("Ctrl+Q");
    around.window = core::hotkey::MainWindowView{true, false};
    facility.press("Ctrl+Q", hotkey::ShortcutState::Released);
    facility.press("Ctrl+Q");
    EXPECT_EQ(started(), 0u);

    // Another key follows the press task: global hotkeys on, so it runs anywhere.
    facility.press("Alt+X");
    settle(1, 1);
    EXPECT_EQ(shown.now(), (Strings{"About to Exit | Tarnwick is about to exit."}));
    EXPECT_EQ(around.calls(), (Strings{"quit"}));

    around.window = core::hotkey::MainWindowView{true, true};
    facility.press("Ctrl+Q", hotkey::ShortcutState::Released);
    facility.press("Ctrl+Q");
    EXPECT_EQ(started(), 2u);
    settle(1, 2);
    EXPECT_EQ(around.calls(), (Strings{"quit", "quit"}));
}

TEST_F(Hotkeys, EachFunctionRunsItsActionAndItsNotification) {
    struct Case {
        hotkey::HotkeyFunction function;
        Strings calls;
        Strings shown;
    };
    using F = hotkey::HotkeyFunction;
    around.tun_result = false;  // a failed TUN switch shows the unchanged state
    const std::vector<Case> cases = {
        {F::OpenOrCloseDashboard,
         {"toggle_dashboard"},
         {"Dashboard | Dashboard visibility has been updated."}},
        {F::RuruvModeRule, {"mode rule"}, {"Mode Switch | Switched to Rule."}},
        {F::RuruvModeGlobal, {"mode global"}, {"Mode Switch | Switched to Global."}},
        {F::ToggleSystemProxy,
         {"toggle_system_proxy"},
         {"System Proxy | System proxy has been enabled."}},
        {F::ToggleTunMode, {"toggle_tun_mode"}, {"TUN Mode | TUN mode has been disabled."}},
        {F::EntryLightweightMode, {}, {"Lightweight Mode | Entered lightweight mode."}},
        {F::ReactivateProfiles, {"enhance_profiles"}, {"Profiles | Profile Reactivated."}},
        {F::Quit, {"quit"}, {"About to Exit | Tarnwick is about to exit."}},
    };
    Strings calls;
    Strings expected_shown;
    for (const auto& c : cases) {
        tw_test::block_on(hotkeys.run_function(c.function));
        calls.insert(calls.end(), c.calls.begin(), c.calls.end());
        expected_shown.insert(expected_shown.end(), c.shown.begin(), c.shown.end());
        EXPECT_EQ(around.calls(), calls) << hotkey::name(c.function);
        EXPECT_EQ(shown.now(), expected_shown) << hotkey::name(c.function);
    }
    EXPECT_TRUE(own_lightweight.mode.is_in_lightweight_mode());
    // Entering again: already in it, still the notification.
    tw_test::block_on(hotkeys.run_function(F::EntryLightweightMode));
    EXPECT_EQ(shown.now().back(), "Lightweight Mode | Entered lightweight mode.");
    EXPECT_EQ(window.closes.load(), 1);
    // The reactivation refreshed the core configuration for the interface (sent by the
    // announcement task 20 ms later).
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    bool refreshed = false;
    while (!refreshed && std::chrono::steady_clock::now() < give_up) {
        for (const auto& e : events()) refreshed |= e.starts_with("pelmar://refresh-ruruv-config");
        std::this_thread::yield();
    }
    EXPECT_TRUE(refreshed);

    // A failed proxy toggle shows nothing.
    around.system_proxy_result = std::nullopt;
    const auto before = shown.now().size();
    tw_test::block_on(hotkeys.run_function(F::ToggleSystemProxy));
    EXPECT_EQ(shown.now().size(), before);
}

TEST_F(Hotkeys, AFailedReactivationIsLoggedAndNoticedWithoutANotification) {
    tw_test::LogCapture log;
    around.enhance_fn = [] {
        return base::Result<core::validate::ValidationOutcome>(
            core::validate::ValidationOutcome::invalid(
                core::validate::ValidationErrorKind::CoreRejected, "bad rule"));
    };
    tw_test::block_on(hotkeys.run_function(hotkey::HotkeyFunction::ReactivateProfiles));
    around.enhance_fn = [] {
        return base::Result<core::validate::ValidationOutcome>(
            base::fail(base::Error("profile gone", base::Error("cause"))));
    };
    tw_test::block_on(hotkeys.run_function(hotkey::HotkeyFunction::ReactivateProfiles));
    EXPECT_TRUE(shown.now().empty());
    EXPECT_TRUE(log.contains("[Hotkey] Hotkey profile reactivation failed validation: bad rule"));
    EXPECT_TRUE(
        log.contains("[Hotkey] Failed to reactivate subscriptions via hotkey: profile gone"));
    EXPECT_FALSE(log.contains("profile gone: cause"));
    const auto e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], R"(pelmar://notice-message ["reactivate_profiles::error","bad rule"])");
    EXPECT_EQ(e[1], R"(pelmar://notice-message ["reactivate_profiles::error","profile gone"])");
}

}  // namespace
