// The tray services through a recording host: creation, the refresh of picture, tooltip
// and menu, custom pictures, and the click handling with its shared gate.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "config/config.hpp"
#include "core/notify/handle.hpp"
#include "core/tray.hpp"
#include "i18n/i18n.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using core::notify::handle::Handle;
using core::tray::IconKind;

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

boost::asio::awaitable<core::tray::LoadedIcon> load_committed(core::runstate::RunState& run_state) {
    auto s = (co_await tw_test::own_config().pelmar()).committed();
    co_return co_await core::tray::load_tray_icon(*s, run_state);
}

class TrayServices : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)tw_test::test_runtime();  // the clicks start their tasks on the global runtime
        tw_test::renew_config();
        tarnwick_i18n::set_language("en");
    }
    void TearDown() override { tarnwick_i18n::set_language(tarnwick_i18n::kDefaultLanguage); }
    void settings(const std::string& yaml) {
        home.write("pelmar.yaml", yaml);
        tw_test::renew_config();
    }
    std::vector<std::uint8_t> icon_for(const std::string& yaml) {
        settings(yaml);
        auto icon = tw_test::block_on(load_committed(managed.manager.run_state()));
        return bytes_of(icon.bytes());
    }

    tw_test::TempAppHome home;
    tw_test::RecordingTrayHost host;
    tw_test::RecordingTrayActions actions;
    // The manager the tray reads the run state from.
    tw_test::TestManager managed;
    tw_test::RecordingPublisher& run_state = managed.publisher;
    tw_test::OwnTray own{host, actions, managed.manager};
};

TEST_F(TrayServices, CreationThenTheCombinedRefreshSetsMenuPictureAndTooltip) {
    settings("enable_system_proxy: true\n");
    home.write("profiles.yaml",
               "current: p2\nitems:\n"
               "- {uid: p1, type: local, name: One, file: p1.yaml}\n"
               "- {uid: p2, type: local, name: Two, file: p2.yaml}\n");
    tw_test::block_on(own.tray.init());
    ASSERT_TRUE(host.current());
    EXPECT_EQ(host.current()->icon, bytes_of(core::tray::builtin_icon(IconKind::SystemProxy)));

    ASSERT_TRUE(tw_test::block_on(own.tray.update_all()));
    // The quick menu, then the detached full refresh.
    ASSERT_TRUE(host.wait_until([](const auto& s) { return s.menu_sets >= 2; }));
    auto state = *host.current();
    EXPECT_EQ(*state.tooltip, "Tarnwick 2.6.0\nSystem Proxy: on\nTUN: off\nProfile: Two");
    EXPECT_EQ(state.icon_sets, 1);
    const auto& menu = *state.menu;
    auto profiles = std::find_if(menu.begin(), menu.end(),
                                 [](const auto& i) { return i.id == "tray_profiles"; });
    ASSERT_NE(profiles, menu.end());
    ASSERT_EQ(profiles->children.size(), 2u);
    EXPECT_FALSE(profiles->children[0].checked);
    EXPECT_TRUE(profiles->children[1].checked);
    auto proxy = std::find_if(menu.begin(), menu.end(),
                              [](const auto& i) { return i.id == "tray_system_proxy"; });
    EXPECT_TRUE(proxy->checked);
}

TEST_F(TrayServices, TunWinsOnlyWhereItCanRunAndTheTooltipSaysTheSame) {
    struct Case {
        const char* settings;
        bool admin;
        IconKind kind;
        const char* tooltip_tun;
    };
    const std::vector<Case> cases = {
        {"enable_tun_mode: true\nenable_system_proxy: true\n", true, IconKind::Tun, "on"},
        {"enable_tun_mode: true\nenable_system_proxy: true\n", false, IconKind::SystemProxy, "off"},
        {"enable_tun_mode: true\n", false, IconKind::Common, "off"},
        {"enable_system_proxy: false\n", true, IconKind::Common, "off"},
    };
    tw_test::block_on(own.tray.create_tray());
    for (const auto& c : cases) {
        run_state.admin = c.admin;
        EXPECT_EQ(icon_for(c.settings), bytes_of(core::tray::builtin_icon(c.kind))) << c.settings;
        tw_test::block_on(own.tray.update_tooltip());
        EXPECT_NE(host.current()->tooltip->find(std::string("TUN: ") + c.tooltip_tun),
                  std::string::npos)
            << c.settings << c.admin;
    }
}

TEST_F(TrayServices, CustomPicturesComeFromTheIconsDirectoryWhenSwitchedOn) {
    const std::string png(
        reinterpret_cast<const char*>(core::tray::builtin_icon(IconKind::Tun).data()),
        core::tray::builtin_icon(IconKind::Tun).size());
    const auto common = bytes_of(core::tray::builtin_icon(IconKind::Common));
    auto custom = [&](const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    // No icons directory at all.
    EXPECT_EQ(icon_for("common_tray_icon: true\n"), common);

    home.write("icons/common", "no extension");
    home.write("icons/common.jpg", "wrong extension");
    EXPECT_EQ(icon_for("common_tray_icon: true\n"), common);

    home.write("icons/commonplace.ICO", "ico bytes");
    EXPECT_EQ(icon_for("common_tray_icon: true\n"), custom("ico bytes"));
    EXPECT_EQ(icon_for("common_tray_icon: false\n"), common) << "switched off";

    home.write("icons/tun.png", png);
    run_state.admin = true;
    EXPECT_EQ(icon_for("enable_tun_mode: true\n"),
              bytes_of(core::tray::builtin_icon(IconKind::Tun)))
        << "tun_tray_icon unset";
    home.write("icons/tun.png", "mine");
    EXPECT_EQ(icon_for("enable_tun_mode: true\ntun_tray_icon: true\n"), custom("mine"));
}

TEST_F(TrayServices, APictureThatDoesNotDecodeStopsTheCombinedRefreshBeforeTheTooltip) {
    tw_test::block_on(own.tray.create_tray());
    home.write("icons/common.png", "this is text, not a picture");
    settings("common_tray_icon: true\n");
    auto st = tw_test::block_on(own.tray.update_all());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "The image format could not be determined");
    auto state = *host.current();
    EXPECT_GE(state.menu_sets, 1);
    EXPECT_EQ(state.icon_sets, 0);
    EXPECT_EQ(state.tooltip_sets, 0);
    // The full menu left to a task of its own asks the core; it ends before the tray goes.
    EXPECT_TRUE(tw_test::eventually([&] { return host.current()->menu_sets >= 2; }));
}

TEST_F(TrayServices, WithoutATrayEachRefreshWarnsAndSucceedsAndWhileExitingNothingIsTouched) {
    tw_test::LogCapture log;
    host.fail_create = "no StatusNotifierWatcher on the session bus, so no tray";
    tw_test::block_on(own.tray.init());
    EXPECT_TRUE(
        log.contains("System tray creation failed: no StatusNotifierWatcher on the "
                     "session bus, so no tray, Application will continue running"));
    EXPECT_FALSE(own.tray.get_tray());
    EXPECT_TRUE(tw_test::block_on(own.tray.update_all()));
    EXPECT_TRUE(log.contains("Failed to update tray icon: tray not found"));
    EXPECT_TRUE(log.contains("Failed to update tray tooltip: tray not found"));
    EXPECT_TRUE(log.contains("Failed to update tray menu: tray not found"));

    host.fail_create.reset();
    tw_test::block_on(own.tray.create_tray());
    managed.notices.set_exiting(true);
    EXPECT_TRUE(tw_test::block_on(own.tray.update_all()));
    EXPECT_TRUE(tw_test::block_on(own.tray.update_menu()));
    tw_test::block_on(own.tray.update_tooltip());
    auto state = *host.current();
    EXPECT_EQ(state.menu_sets + state.icon_sets + state.tooltip_sets, 0);
    EXPECT_TRUE(log.contains("应用正在退出，跳过托盘局部更新"));
    managed.notices.set_exiting(false);
}

TEST_F(TrayServices, EachMenuIdRunsItsOwnAction) {
    struct Case {
        const char* id;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"tray_dashboard", {"show"}},
        {"tray_global_mode", {"mode global"}},
        {"tray_rule_mode", {"mode rule"}},
        {"tray_direct_mode", {"mode direct"}},
        {"profiles_p1", {"profile p1"}},
        {"profiles_", {"profile "}},
        {"proxy_GroupA_node_1", {"node GroupA node_1"}},
        {"proxy_My%5FGroup_node_1", {"node My_Group node_1"}},
        {"proxy_GroupA", {}},
        {"tray_system_proxy", {"system_proxy"}},
        {"tray_tun_mode", {"tun"}},
        {"tray_copy_env", {"copy_env"}},
        {"tray_conf_dir", {"dir app"}},
        {"tray_core_dir", {"dir core"}},
        {"tray_logs_dir", {"dir logs"}},
        {"tray_restart_app", {"restart_app"}},
        {"tray_exit", {"quit"}},
        {"tray_pelmar_version", {}},
        {"Tray_Exit", {}},
        {"tray_more", {}},
    };
    for (const auto& c : cases) {
        actions.clear();
        tw_test::LogCapture log;
        tw_test::block_on(own.tray.on_menu_event(c.id));
        EXPECT_EQ(actions.calls(), c.calls) << c.id;
        const bool unhandled = log.contains(std::string("Unhandled tray menu event: ") + c.id);
        EXPECT_EQ(unhandled, c.calls.empty() && std::string_view(c.id) != "proxy_GroupA") << c.id;
    }
}

TEST_F(TrayServices, FailedActionsAreLoggedWithTheirCauses) {
    actions.result_fn = [](const std::string& call) -> base::Status {
        return base::fail(base::Error("outer", base::Error("inner of " + call)));
    };
    tw_test::LogCapture log;
    tw_test::block_on(own.tray.on_menu_event("profiles_p9"));
    tw_test::block_on(own.tray.on_menu_event("proxy_G_n"));
    tw_test::block_on(own.tray.on_menu_event("tray_copy_env"));
    EXPECT_TRUE(log.contains("[Config] toggle proxy profile p9 failed: outer: inner of profile p9"))
        << log.text();
    EXPECT_TRUE(log.contains("[Tray] Failed to switch proxy: outer: inner of node G n"));
    EXPECT_TRUE(log.contains(
        "[Tray] Failed to copy proxy environment variables from tray: outer: inner of copy_env"));
}

TEST_F(TrayServices, TheIconClickRunsTheActionTheSettingChooses) {
    struct Case {
        const char* setting;
        std::vector<std::string> calls;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"", {"show"}, nullptr},
        {"tray_event: main_window\n", {"show"}, nullptr},
        {"tray_event: system_proxy\n", {"system_proxy"}, nullptr},
        {"tray_event: tun_mode\n", {"tun"}, nullptr},
        {"tray_event: tray_menu\n", {}, nullptr},
        // The settings page offers it: nothing runs, and nothing is said about it.
        {"tray_event: disable\n", {}, nullptr},
        {"tray_event: Main_Window\n", {}, "invalid tray event: Main_Window"},
        {"tray_event: ''\n", {}, "invalid tray event: "},
    };
    for (const auto& c : cases) {
        settings(c.setting);
        actions.clear();
        tw_test::LogCapture log;
        tw_test::block_on(own.tray.on_tray_icon_event());
        EXPECT_EQ(actions.calls(), c.calls) << c.setting;
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(c.warning)) << c.setting << log.text();
        } else {
            EXPECT_FALSE(log.contains("invalid tray event")) << c.setting << log.text();
        }
        EXPECT_TRUE(log.contains("tray event: ")) << c.setting;
    }
}

TEST(TrayClickGate, OneClickPer300MsAndAClockSetBackLetsTheNextOneThrough) {
    core::tray::ClickGate gate;
    EXPECT_TRUE(gate.admit(10'000));
    EXPECT_FALSE(gate.admit(10'100));
    EXPECT_FALSE(gate.admit(10'299));
    EXPECT_TRUE(gate.admit(10'300));
    EXPECT_TRUE(gate.admit(5'000)) << "the clock went back";
    EXPECT_FALSE(gate.admit(5'001));
}

TEST_F(TrayServices, MenuAndIconClicksShareTheGate) {
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(500'000));
    using IE = core::tray::IconEvent;
    tw_test::LogCapture log;
    const auto ex = tw_test::test_runtime().task_executor();

    clock.set_wall(t0);
    own.tray.dispatch_menu_event("tray_exit", ex);
    ASSERT_EQ(actions.wait_for(1), std::vector<std::string>{"quit"});

    clock.set_wall(t0 + 100ms);
    own.tray.dispatch_tray_icon_event({}, ex);  // a left press
    own.tray.dispatch_menu_event("tray_exit", ex);
    EXPECT_EQ(log.count("tray click rate limited"), 2u);

    // Other buttons, releases, double clicks and moves neither run nor touch the gate.
    clock.set_wall(t0 + 300ms);
    own.tray.dispatch_tray_icon_event({.button = IE::Button::Right}, ex);
    own.tray.dispatch_tray_icon_event({.state = IE::State::Up}, ex);
    own.tray.dispatch_tray_icon_event({.kind = IE::Kind::DoubleClick}, ex);
    own.tray.dispatch_tray_icon_event({.kind = IE::Kind::Move}, ex);
    own.tray.dispatch_tray_icon_event({}, ex);
    EXPECT_EQ(actions.wait_for(2), (std::vector<std::string>{"quit", "show"}));
    EXPECT_EQ(log.count("tray click rate limited"), 2u);
}

}  // namespace
