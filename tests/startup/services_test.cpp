// The application handle and its events, the start-up services around the core start,
// and plugin registration, against a headless application.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "config/config.hpp"
#include "core/notify/announce.hpp"
#include "core/notify/desktop.hpp"
#include "core/notify/handle.hpp"
#include "core/timer.hpp"
#include "core/tray.hpp"
#include "lib/app_init.hpp"
#include "lib/config_init.hpp"
#include "lib/resolve/resolve.hpp"
#include "platform/elevation.hpp"
#include "shell/asset_build.hpp"
#include "shell/assets.hpp"
#include "shell/plugins/sysinfo.hpp"
#include "support/announced.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/own_config.hpp"
#include "support/recording_opener.hpp"
#include "support/temp_home.hpp"
#include "support/test_assets.hpp"

namespace {

namespace cc = config::config;
using core::notify::handle::FrontendEvent;
using core::notify::handle::Handle;
using namespace std::chrono_literals;

// Events as the window would get them, in order.
class Events {
  public:
    void add(const FrontendEvent& e) {
        {
            std::lock_guard l(m_);
            events_.push_back(e);
        }
        cv_.notify_all();
    }
    // Waits (bounded) until `n` events arrived.
    std::vector<FrontendEvent> wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock l(m_);
        cv_.wait_for(l, limit, [&] { return events_.size() >= n; });
        return events_;
    }
    std::vector<FrontendEvent> now() {
        std::lock_guard l(m_);
        return events_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<FrontendEvent> events_;
};

// The shell's own handle, whose events are also kept.
class KeptShellHandle final : public app_lib::app_init::ShellAppHandle {
  public:
    KeptShellHandle(shell::App& app, Events& events) : ShellAppHandle(app), events_(events) {}
    void emit_to(std::string_view, std::string_view event,
                 const nlohmann::ordered_json& payload) override {
        events_.add({std::string(event), payload});
    }

  private:
    Events& events_;
};

// The page's notifications have no notification server to reach.
class NoNotificationServer final : public core::notify::desktop::Notifier {
  public:
    base::Status show(const std::string&, const std::string&) override {
        return base::fail("no notification server");
    }
};

class StartupServices : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tw_test::build_assets(table_, view_));
        auto ctx = shell::manifest::build_context(view_);
        ASSERT_TRUE(ctx);
        dravlin::mihomo::ControllerSettings controller;
        controller.socket_path = (home.root() / "core.sock").string();
        auto client = dravlin::mihomo::setup(controller, tw_test::test_runtime().executor());
        ASSERT_TRUE(client) << client.error().display();
        shell::Builder b(std::move(*ctx));
        b.headless(true);
        auto app = app_lib::app_init::register_plugins(
                       std::move(b), *client, tw_test::test_runtime().executor(), platform_record_,
                       desktop_, updater_.updater, opener_)
                       .build(tw_test::test_runtime().executor());
        ASSERT_TRUE(app) << app.error().chained();
        app_ = std::move(*app);
        ASSERT_TRUE(app_lib::app_init::store_app_handle(*app_, shell_notices_));
        // From here on a handle of the test's own keeps the events the shell is sent.
        kept_.emplace(*app_, events);
        notices_.emplace(tw_test::test_runtime());
        notices_->set_app_handle(*kept_);
        announced_.emplace(*notices_);
    }
    void TearDown() override {
        announced_.reset();
        notices_.reset();
    }

    tw_test::TempAppHome home;
    tw_test::RecordingTrayHost tray;
    tw_test::RecordingTrayActions tray_actions;
    tw_test::TestManager managed;
    tw_test::OwnTray own_tray{tray, tray_actions, managed.manager};
    Events events;
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
    cmd::system::PlatformRecord platform_record_;
    NoNotificationServer notifier_;
    core::notify::desktop::Desktop desktop_{notifier_};
    tw_test::RecordingOpener opener_;
    tw_test::NoDesktopHost no_desktop_;
    tw_test::NetworkUpdater updater_{no_desktop_};
    std::unique_ptr<shell::App> app_;
    // Where the shell's application is stored; the handle below keeps the events.
    Handle shell_notices_{tw_test::test_runtime()};
    std::optional<KeptShellHandle> kept_;
    std::optional<Handle> notices_;
    std::optional<tw_test::HandleAnnouncer> announced_;
};

TEST_F(StartupServices, PluginsAreRegisteredInTheirFixedOrder) {
    const std::vector<std::string> order = {
        "tarnwick_sysinfo", "notification", "updater", "clipboard-manager",
        "global-shortcut",  "fs",           "dialog",  "shell",
        "opener",           "deep-link",    "http",    "mihomo",
        "resources"};
    EXPECT_EQ(app_->plugin_order(), order);
    auto state = app_->state<cmd::system::PlatformState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state, platform_record_.get());
    auto info = state->snapshot();
    EXPECT_EQ(info.running_mode, "NotRunning");
    EXPECT_FALSE(info.system_arch.empty());
    EXPECT_EQ(info.app_version, "2.6.0");
}

TEST_F(StartupServices, TheHandleIsStoredOnceAndEventsStopWhileExiting) {
    EXPECT_FALSE(app_lib::app_init::store_app_handle(*app_, shell_notices_));
    EXPECT_EQ(app_lib::app_init::app_handle(), app_.get());
    notices_->notice_message("core_start::error", "");
    notices_->set_exiting(true);
    notices_->notice_message("import_sub_url::ok", "dropped");
    notices_->set_exiting(false);
    auto got = events.now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "pelmar://notice-message");
    EXPECT_EQ(got[0].payload, nlohmann::ordered_json::array({"core_start::error", ""}));
}

TEST_F(StartupServices, RefreshRequestsOfAQuietPeriodAreSentOnceEachAfter20ms) {
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    using core::notify::announce::RefreshKind;
    notices_->queue_refresh(RefreshKind::RuruvConfig);
    notices_->queue_refresh(RefreshKind::Profiles);
    notices_->queue_refresh(RefreshKind::RuruvConfig);
    // The quiet period starts when the task parks, at the earliest now.
    int elapsed_ms = 0;
    std::vector<FrontendEvent> got;
    while (elapsed_ms < 1000) {
        clock.advance(1ms);
        ++elapsed_ms;
        got = events.wait_for(1, 2ms);
        if (!got.empty()) break;
    }
    EXPECT_GE(elapsed_ms, 20);
    got = events.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "pelmar://refresh-ruruv-config");
    EXPECT_EQ(got[1].name, "pelmar://refresh-profiles");
}

TEST(TrayIcon, FormatIsRecognisedFromTheBytesAndThePictureMustDecode) {
    using core::tray::IconKind;
    using core::tray::ImageFormat;
    for (auto kind : {IconKind::Common, IconKind::SystemProxy, IconKind::Tun})
        EXPECT_EQ(core::tray::decode_icon(core::tray::builtin_icon(kind)), ImageFormat::Png);
    const std::vector<std::vector<std::uint8_t>> bad = {
        {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0},  // a PNG signature and nothing else
        {0, 0, 1, 0, 1, 0, 16, 16},                        // an ICO header without an image
        {0, 0, 1, 0, 0, 0},
        {'G', 'I', 'F', '8', '9', 'a'}};
    for (const auto& b : bad) EXPECT_FALSE(core::tray::decode_icon(b)) << b.size();
}

TEST_F(StartupServices, TrayOpensItsMenuOnLeftClickOnlyForTrayMenu) {
    for (auto [setting, menu] :
         std::vector<std::pair<std::string, bool>>{{"", false},
                                                   {"tray_event: main_window\n", false},
                                                   {"tray_event: tray_menu\n", true}}) {
        home.write("pelmar.yaml", setting);
        tw_test::renew_config();
        tray.reset();
        tw_test::block_on(own_tray.tray.init());
        auto state = tray.current();
        ASSERT_TRUE(state) << setting;
        EXPECT_EQ(state->id, "tarnwick-tray");
        EXPECT_EQ(state->menu_on_left_click, menu) << setting;
        EXPECT_FALSE(state->tooltip) << "set by the refresh after the start-up services";
        EXPECT_FALSE(state->menu) << "set by the refresh after the start-up services";
    }
    ASSERT_TRUE(tw_test::block_on(own_tray.tray.update_all()));
    EXPECT_TRUE(tray.current()->menu);
    EXPECT_TRUE(tray.current()->tooltip);
    // The full menu the update leaves to a task of its own asks the core; it ends before
    // the tray goes.
    EXPECT_TRUE(tw_test::eventually([&] { return tray.current()->menu_sets >= 2; }));
}

TEST_F(StartupServices, NoTrayWhileExiting) {
    managed.notices.set_exiting(true);
    tw_test::block_on(own_tray.tray.init());
    EXPECT_FALSE(tray.current());
    EXPECT_TRUE(tw_test::block_on(own_tray.tray.update_all()));
    EXPECT_FALSE(tray.current());
}

TEST_F(StartupServices, AFailedCoreStartIsKeptAndAnnouncedOnce) {
    std::vector<std::string> pending;
    tw_test::TestStartupServices s;
    app_lib::config_init::ManagerSide core_side(managed.manager);
    tw_test::NoRegistration autostart;
    app_lib::resolve::Startup startup(s, core_side, tw_test::own_config(), autostart);
    s.start_core_at_launch_fn = []() -> boost::asio::awaitable<base::Status> {
        co_return base::fail(
            base::Error("core startup blocked after mixed proxy port fallback failure: busy"));
    };
    s.set_pending_start_when_idle_fn = [&](std::string text) {
        pending.push_back(std::move(text));
    };
    tw_test::block_on(startup.init_core_manager());
    EXPECT_EQ(pending, std::vector<std::string>{
                           "core startup blocked after mixed proxy port fallback failure: busy"});
    auto got = events.now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, nlohmann::ordered_json::array({"core_start::error", ""}));

    s.start_core_at_launch_fn = []() -> boost::asio::awaitable<base::Status> {
        co_return base::Status{};
    };
    tw_test::block_on(startup.init_core_manager());
    EXPECT_EQ(events.now().size(), 1u);
    EXPECT_EQ(pending.size(), 1u);
}

TEST_F(StartupServices, TheServicesComeUpWhileTheCoreIsStillStarting) {
    home.write("pelmar.yaml", "enable_silent_start: true\nenable_auto_light_weight_mode: false\n");
    // The core start waits until the test opens this gate.
    auto gate = std::make_shared<boost::asio::steady_timer>(
        tw_test::test_runtime().executor(), boost::asio::steady_timer::time_point::max());
    std::atomic<bool> core_done{false}, lightweight_entered{false}, auto_armed{false};
    tw_test::TestStartupServices s;
    s.tray = &own_tray.tray;
    app_lib::config_init::ManagerSide core_side(managed.manager);
    tw_test::NoRegistration autostart;
    app_lib::resolve::Startup startup(s, core_side, tw_test::own_config(), autostart);
    s.start_core_at_launch_fn = [gate, &core_done]() -> boost::asio::awaitable<base::Status> {
        boost::system::error_code ec;
        co_await gate->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        core_done = true;
        co_return base::Status{};
    };
    s.entry_lightweight_mode_fn = [&]() -> boost::asio::awaitable<void> {
        lightweight_entered = true;
        co_return;
    };
    s.enable_auto_light_weight_mode_fn = [&] { auto_armed = true; };

    std::promise<void> finished;
    auto done = finished.get_future();
    auto run = [](app_lib::resolve::Startup& st,
                  std::promise<void> p) -> boost::asio::awaitable<void> {
        co_await st.init_tray_and_silent_updater();
        p.set_value();
    };
    boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                          run(startup, std::move(finished)), boost::asio::detached);
    while (!tray.current() || !lightweight_entered) std::this_thread::yield();
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout)
        << "the step waits for the core start";
    EXPECT_FALSE(core_done);
    EXPECT_FALSE(auto_armed);
    boost::asio::post(gate->get_executor(), [gate] { gate->cancel(); });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(core_done);
}

TEST_F(StartupServices, AnUpdateInstalledAtLaunchRestartsBeforeTheSilentUpdaterStarts) {
    tw_test::TestStartupServices s;
    s.tray = &own_tray.tray;
    app_lib::config_init::ManagerSide core_side(managed.manager);
    tw_test::NoRegistration autostart;
    app_lib::resolve::Startup startup(s, core_side, tw_test::own_config(), autostart);
    for (bool installed : {false, true}) {
        std::vector<std::string> steps;
        s.install_cached_update_fn = [&, installed]() -> boost::asio::awaitable<bool> {
            steps.push_back("install");
            co_return installed;
        };
        s.restart_app_fn = [&]() -> boost::asio::awaitable<void> {
            steps.push_back("restart");
            co_return;
        };
        tw_test::LogCapture log;
        tw_test::block_on(startup.init_tray_and_silent_updater());
        const std::vector<std::string> expected =
            installed ? std::vector<std::string>{"install", "restart"}
                      : std::vector<std::string>{"install"};
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(log.contains("Update installed at startup, restarting..."), installed);
        EXPECT_TRUE(log.contains("Silent updater initialized"));
    }
}

}  // namespace
