// Switching the current profile against the core manager and a stand-in core: the runtime
// file, the core's reload and profiles.yaml move together, or not at all.

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "cmd/profile.hpp"
#include "cmd/profile_list.hpp"
#include "cmd/profile_switch.hpp"
#include "cmd/save_profile.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "config/profiles_selection.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/sidecar.hpp"
#include "core/notify/desktop.hpp"
#include "core/tray.hpp"
#include "feat/profile.hpp"
#include "fixture.hpp"
#include "generate/runtime.hpp"
#include "i18n/i18n.hpp"
#include "lib/tray_actions.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/ports.hpp"

namespace manager_test {
namespace {

namespace lifecycle = core::manager::lifecycle;

class ProfileSwitch : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        if (IsSkipped()) return;
        // A port of its own, so parallel runs do not meet on the default one.
        home_->write("config.yaml", "mixed-port: " + std::to_string(free_port()) + "\n");
        home_->write("profiles/L1.yaml", "x-profile-mark: first\n");
        home_->write("profiles/L2.yaml", "x-profile-mark: second\n");
        home_->write("profiles/L3.yaml", "x-profile-mark: third\nx-standin-test: reject\n");
        home_->write("profiles.yaml",
                     "current: L1\nitems:\n"
                     "- {uid: L1, type: local, name: one, file: L1.yaml}\n"
                     "- {uid: L2, type: local, name: two, file: L2.yaml}\n"
                     "- {uid: L3, type: local, name: three, file: L3.yaml}\n");
        tw_test::renew_config();
        // Starts and restarts run the generated runtime, as the application does.
        ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(manager().port())));
    }
    void TearDown() override { ManagerTest::TearDown(); }

    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (auto& [e, p] : profile_events_.events()) out.push_back(e + "=" + p);
        return out;
    }
    std::optional<std::string> committed_current() {
        auto get = []() -> boost::asio::awaitable<std::optional<std::string>> {
            co_return (co_await tw_test::own_config().profiles()).committed()->current;
        };
        return tw_test::block_on(get());
    }
    // The runtime file the core was last told to run (reloaded from, or restarted with).
    std::string core_runs() { return home_->read("tarnwick.yaml"); }
    static unsigned short free_port() { return tw_test::free_loopback_port(); }
    static bool marked(const std::string& runtime, const std::string& mark) {
        return runtime.find("x-profile-mark: " + mark) != std::string::npos;
    }

    tw_test::RecordingProfileContext profile_events_;
};

// The tray with the application's own actions behind its menu, as the menu's clicks reach
// them.
struct MenuTray {
    // The clicks' desktop notifications are not looked at here.
    struct Unseen final : core::notify::desktop::Notifier {
        base::Status show(const std::string&, const std::string&) override { return {}; }
    };
    MenuTray(const cmd::profile::Context& profile, core::manager::CoreManager& manager)
        : actions{windows, profile, effects.over(manager), desktop, shell, shell, shell, opener},
          tray{host, actions, manager, lightweight, manager.notice_handle(), opener} {}
    tw_test::TestEffects effects;
    tw_test::RecordingTrayHost host;
    app_lib::window_manager::WindowManager windows{tw_test::own_config()};
    Unseen notifier;
    core::notify::desktop::Desktop desktop{notifier};
    tw_test::TestDesktop shell;
    tw_test::RecordingOpener opener;
    tw_test::CountingLightweightWindow window;
    core::lightweight::Lightweight lightweight{window, tray};
    app_lib::tray_actions::TrayActions actions;
    core::tray::Tray tray;
};

// Saves of the current profile right after one another (within the update debounce): each
// text reaches the core and stays on disk; none is put back for having come too soon.
TEST_F(ProfileSwitch, QuickSavesOfTheCurrentProfileEachReachTheCore) {
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())));
    feat::profile::ManagerApply apply{manager()};
    const cmd::save_profile::Context saves{validator(), apply, effects().auto_backups,
                                           tw_test::own_config()};
    for (const std::string mark : {"edit-one", "edit-two", "edit-three"}) {
        const std::string text = "x-profile-mark: " + mark + "\n";
        auto saved = tw_test::block_on(cmd::save_profile::save_profile_file(saves, "L1", text));
        ASSERT_TRUE(saved) << saved.error().detail;
        EXPECT_TRUE(saved->is_valid()) << mark << ": " << saved->text();
        EXPECT_EQ(home_->read("profiles/L1.yaml"), text);
        EXPECT_TRUE(marked(core_runs(), mark)) << core_runs();
    }
}

TEST_F(ProfileSwitch, TheCoreAndTheListMoveTogether) {
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())));
    EXPECT_TRUE(marked(home_->read("tarnwick.yaml"), "first"));

    auto to_two =
        tw_test::block_on(cmd::profile::patch_profiles_config(profile_events_.context(), {"L2"}));
    ASSERT_TRUE(to_two) << to_two.error().detail;
    EXPECT_TRUE(to_two->is_valid()) << to_two->text();
    EXPECT_TRUE(marked(core_runs(), "second")) << core_runs();
    EXPECT_EQ(committed_current(), "L2");
    EXPECT_NE(home_->read("profiles.yaml").find("current: L2"), std::string::npos);
    EXPECT_EQ(events(), (std::vector<std::string>{"profile-changed=L2"}));

    // The core refuses the third profile: the core keeps the second, and so does the list.
    auto to_three =
        tw_test::block_on(cmd::profile::patch_profiles_config(profile_events_.context(), {"L3"}));
    ASSERT_TRUE(to_three);
    EXPECT_EQ(to_three->status, core::validate::ValidationOutcome::Status::Invalid);
    EXPECT_EQ(to_three->kind, core::validate::ValidationErrorKind::CoreRejected);
    EXPECT_TRUE(marked(core_runs(), "second")) << core_runs();
    EXPECT_EQ(committed_current(), "L2");
    EXPECT_NE(home_->read("profiles.yaml").find("current: L2"), std::string::npos);
    EXPECT_EQ(events().size(), 1u);

    // And back to the first.
    auto to_one =
        tw_test::block_on(cmd::profile::patch_profiles_config(profile_events_.context(), {"L1"}));
    ASSERT_TRUE(to_one && to_one->is_valid());
    EXPECT_TRUE(marked(core_runs(), "first")) << core_runs();
    EXPECT_EQ(committed_current(), "L1");
}

// A uid no item has: the current profile stays and is generated afresh, and the answer and the
// event are those of a switch that succeeded.
TEST_F(ProfileSwitch, AUidNoItemHasRegeneratesTheCurrentProfile) {
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())));
    home_->write("profiles/L1.yaml", "x-profile-mark: first-edited\n");
    home_->write("profiles.yaml", home_->read("profiles.yaml") + "# saved again\n");

    auto to_none =
        tw_test::block_on(cmd::profile::patch_profiles_config(profile_events_.context(), {"L9"}));
    ASSERT_TRUE(to_none) << to_none.error().detail;
    EXPECT_TRUE(to_none->is_valid()) << to_none->text();
    EXPECT_TRUE(marked(core_runs(), "first-edited")) << core_runs();
    EXPECT_EQ(committed_current(), "L1");
    const auto saved = home_->read("profiles.yaml");
    EXPECT_NE(saved.find("current: L1"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("# saved again"), std::string::npos) << saved;
    EXPECT_NE(saved.find("uid: L3"), std::string::npos) << saved;
    EXPECT_EQ(events(), (std::vector<std::string>{"profile-changed=L9"}));
}

// A profile the core's own test passes but whose core never answers on its controller: the
// switch reports the core as not running and unreachable, never as a rejected profile.
TEST_F(ProfileSwitch, ACoreThatNeverAnswersIsReportedAsNotRunningNotAsARejection) {
    home_->write(
        "profiles/L4.yaml",
        "x-profile-mark: fourth\nx-standin-reload: reject\nx-standin-ready-delay-ms: -1\n");
    home_->write("profiles.yaml", home_->read("profiles.yaml") +
                                      "- {uid: L4, type: local, name: four, file: L4.yaml}\n");
    tw_test::renew_config();
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(manager().port())));
    auto started = tw_test::block_on(lifecycle::start_core(manager()));
    ASSERT_TRUE(started) << started.error().chained();

    // The clock moves only while the new core starts (its run generation odd) with no socket:
    // through the wait for its controller and its probes. The core's check, the reload and
    // each stop hold it, so none of their limits runs out while a process is still at work.
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    const auto before = clock_.now();
    auto to_four = drive(cmd::profile::patch_profiles_config(profile_events_.context(), {"L4"}),
                         std::chrono::milliseconds(100), [&] {
                             return (manager().generation() & 1) == 0 || fs::exists(socket_path());
                         });
    manual_.reset();
    ASSERT_TRUE(to_four) << to_four.error().detail;
    EXPECT_GE(clock_.now() - before, core::manager::state::kControllerOpenLimit);
    EXPECT_EQ(to_four->status, core::validate::ValidationOutcome::Status::Invalid);
    EXPECT_EQ(to_four->kind, core::validate::ValidationErrorKind::ProcessTerminated)
        << to_four->message;
    EXPECT_TRUE(to_four->message.starts_with(
        "failed to apply the configuration: the core is not running: Mihomo API did not become "
        "ready: the core (PID "))
        << to_four->message;
    EXPECT_NE(to_four->message.find("is unreachable"), std::string::npos) << to_four->message;
    EXPECT_NE(to_four->message.find("Start initial configuration in progress"), std::string::npos)
        << to_four->message;
    EXPECT_EQ(committed_current(), "L1");
    EXPECT_EQ(run_state().running_mode(), core::manager::RunningMode::NotRunning);

    // With no core at all, a profile whose core answers brings one back.
    auto to_two =
        tw_test::block_on(cmd::profile::patch_profiles_config(profile_events_.context(), {"L2"}));
    ASSERT_TRUE(to_two) << to_two.error().detail;
    EXPECT_TRUE(to_two->is_valid()) << to_two->text();
    EXPECT_EQ(run_state().running_mode(), core::manager::RunningMode::Sidecar);
    EXPECT_TRUE(marked(core_runs(), "second")) << core_runs();
    EXPECT_EQ(committed_current(), "L2");
}

// The core panics on a group filter it cannot compile, in its test and at its start alike:
// the user is told the profile and the pattern, not the core's goroutine trace.
constexpr const char* kUncompilableFilter =
    "proxy-groups:\n  - {name: G, type: select, proxies: [DIRECT], filter: '(?<=a'}\n";
constexpr const char* kFilterOfFive =
    "Profile \"five\" cannot be loaded: the proxy group filter \"(?<=a\" is not a valid regular "
    "expression (missing closing )).";

TEST_F(ProfileSwitch, ASwitchToAProfileWhoseFilterTheCoreCannotCompileNamesItAndThePattern) {
    tarnwick_i18n::set_language("en");
    home_->write("profiles/L5.yaml", kUncompilableFilter);
    home_->write("profiles.yaml", home_->read("profiles.yaml") +
                                      "- {uid: L5, type: local, name: five, file: L5.yaml}\n");
    tw_test::renew_config();
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(manager().port())));
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())));

    auto to_five =
        tw_test::block_on(cmd::profile::patch_profiles_config(profile_events_.context(), {"L5"}));
    ASSERT_TRUE(to_five) << to_five.error().detail;
    EXPECT_EQ(to_five->to_json(),
              core::validate::ValidationOutcome::invalid(
                  core::validate::ValidationErrorKind::CoreRejected, kFilterOfFive)
                  .to_json());
    EXPECT_EQ(committed_current(), "L1");
    EXPECT_EQ(run_state().running_mode(), core::manager::RunningMode::Sidecar);
    tarnwick_i18n::set_language(tarnwick_i18n::kDefaultLanguage);
}

TEST_F(ProfileSwitch, ACoreThatPanicsAtItsStartIsToldByTheProfileAndThePattern) {
    tarnwick_i18n::set_language("en");
    home_->write("profiles/L5.yaml", kUncompilableFilter);
    home_->write("profiles.yaml",
                 "current: L5\nitems:\n"
                 "- {uid: L5, type: local, name: five, file: L5.yaml}\n");
    tw_test::renew_config();
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(manager().port())));
    auto started = tw_test::block_on(lifecycle::start_core(manager()));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().chained(), kFilterOfFive);
    EXPECT_EQ(run_state().running_mode(), core::manager::RunningMode::NotRunning);
    tarnwick_i18n::set_language(tarnwick_i18n::kDefaultLanguage);
}

// The tray's Profiles entries through the application's own actions, as the menu sends them.
TEST_F(ProfileSwitch, TheTrayMenuSwitchesProfilesAsThePageDoes) {
    MenuTray menu{profile_events_.context(), manager()};
    core::tray::Tray& tray = menu.tray;
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())));
    tw_test::block_on(tray.on_menu_event("profiles_L2"));
    EXPECT_EQ(committed_current(), "L2");
    EXPECT_TRUE(marked(core_runs(), "second")) << core_runs();
    EXPECT_EQ(events(), (std::vector<std::string>{"profile-changed=L2"}));

    // A refused profile leaves everything on the second one; then back to the first.
    tw_test::block_on(tray.on_menu_event("profiles_L3"));
    EXPECT_EQ(committed_current(), "L2");
    tw_test::block_on(tray.on_menu_event("profiles_L1"));
    EXPECT_EQ(committed_current(), "L1");
    EXPECT_TRUE(marked(core_runs(), "first")) << core_runs();
    EXPECT_NE(home_->read("profiles.yaml").find("current: L1"), std::string::npos);
}

// A switch chosen while another update runs (the page's first settings save, say) waits for
// it and is then carried out: the user's choice is not dropped as busy.
TEST_F(ProfileSwitch, ASwitchDuringAnotherUpdateIsCarriedOutAfterIt) {
    MenuTray menu{profile_events_.context(), manager()};
    core::tray::Tray& tray = menu.tray;
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())));
    tw_test::LogCapture log;
    auto held = core::manager::ConfigUpdateGuard::claim(manager());
    ASSERT_TRUE(held.has_value());
    // On a strand, as the tray runs its menu's events: the switch's parallel steps must not
    // run on two workers at once.
    auto switched =
        boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                              tray.on_menu_event("profiles_L2"), boost::asio::use_future);
    ASSERT_TRUE(tw_test::eventually([&] {
        return switched.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               log.contains("waiting for it to finish");
    }));
    ASSERT_NE(switched.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the switch ended while the other update still ran";
    EXPECT_EQ(committed_current(), "L1");

    held.reset();
    switched.get();
    EXPECT_EQ(committed_current(), "L2");
    EXPECT_TRUE(marked(core_runs(), "second")) << core_runs();
    EXPECT_EQ(events(), (std::vector<std::string>{"profile-changed=L2"}));
}

TEST_F(ProfileSwitch, DeletingTheCurrentProfileHappensOnlyWhenTheCoreTakesTheNextOne) {
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())));
    ASSERT_TRUE(tw_test::block_on(cmd::profile::delete_profile(profile_events_.context(), "L1")));
    EXPECT_EQ(committed_current(), "L2");
    EXPECT_TRUE(marked(core_runs(), "second")) << core_runs();
    EXPECT_FALSE(fs::exists(home_->path() / "profiles" / "L1.yaml"));
    EXPECT_EQ(home_->read("profiles.yaml").find("L1.yaml"), std::string::npos);
    EXPECT_EQ(events(), (std::vector<std::string>{"profile-changed=L2"}));

    // Without L2 the third profile would be current, and the core refuses it.
    auto refused = tw_test::block_on(cmd::profile::delete_profile(profile_events_.context(), "L2"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "PROFILE_DELETE_FAILED");
    EXPECT_EQ(committed_current(), "L2");
    EXPECT_TRUE(fs::exists(home_->path() / "profiles" / "L2.yaml"));
    EXPECT_NE(home_->read("profiles.yaml").find("L2.yaml"), std::string::npos);
    EXPECT_TRUE(marked(home_->read("tarnwick.yaml"), "second"));
    EXPECT_EQ(events().size(), 1u);
}

// The deletion puts the selections back itself once its list runs, so the start its apply
// makes leaves that to it; a start anywhere else waits for the restore as before.
TEST_F(ProfileSwitch, AStartInsideTheDeletionsApplyLeavesTheSelectionRestoreToTheDeletion) {
    auto waits = std::make_shared<std::atomic<int>>(0);
    configuration_->selection_restore_fn = [waits]() -> boost::asio::awaitable<void> {
        ++*waits;
        co_return;
    };
    // No core runs: the deletion's apply starts the one that takes the next profile.
    ASSERT_TRUE(tw_test::block_on(cmd::profile::delete_profile(profile_events_.context(), "L1")));
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Sidecar);
    EXPECT_TRUE(marked(core_runs(), "second")) << core_runs();
    EXPECT_EQ(committed_current(), "L2");
    EXPECT_EQ(waits->load(), 0);

    ASSERT_TRUE(tw_test::block_on(lifecycle::restart_core(manager())));
    EXPECT_EQ(waits->load(), 1);
}

TEST_F(ProfileSwitch, RememberedSelectionsComeBackAfterEachStartEvenWhenTheGroupLoadsLate) {
    home_->write(
        "profiles.yaml",
        "current: L1\nitems:\n"
        "- {uid: L1, type: local, name: one, file: L1.yaml, selected: [{name: G, now: B}]}\n");
    tw_test::renew_config();
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(manager().port())));
    configuration_->selection_restore_fn = [&own = tw_test::own_config(),
                                            client = manager().client()] {
        return config::profiles::wait_for_selection_restore(own, client);
    };
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);

    const nlohmann::ordered_json loaded = {
        {"method", "GET"},
        {"path", "/proxies"},
        {"json",
         {{"proxies",
           {{"G", {{"name", "G"}, {"type", "Selector"}, {"all", {"A", "B"}}, {"now", "A"}}}}}}}};
    auto put_backs = [this] {
        int n = 0;
        for (auto& r : core_control("GET", "/__requests"))
            if (r["method"] == "PUT" && r["path"] == "/proxies/G" && r["body"] == R"({"name":"B"})")
                ++n;
        return n;
    };
    // Advances the clock in paced steps until the core got the selection `count` times;
    // the virtual time spent is the answer (bounded by 40 s).
    auto until_put_back = [&](int count) {
        const auto from = clock_.now();
        std::promise<void> never;
        auto pace = never.get_future();
        while (put_backs() < count && clock_.now() - from < std::chrono::seconds(40)) {
            if (clock_.sleepers() > 0) clock_.advance(std::chrono::milliseconds(100));
            pace.wait_for(std::chrono::milliseconds(2));
        }
        return clock_.now() - from;
    };

    for (auto step : {0, 1}) {
        // Once the core runs, the readiness wait must not run out of clock before it answers on
        // its socket.
        auto started = drive(
            step == 0 ? lifecycle::start_core(manager()) : lifecycle::restart_core(manager()),
            std::chrono::milliseconds(100), [&] { return core_spawned() && !socket_answers(); });
        ASSERT_TRUE(started) << started.error().chained();
        // Each core process keeps its own request record. It lists the group only after
        // three seconds.
        EXPECT_EQ(put_backs(), 0) << "start " << step;
        for (int i = 0; i < 30; ++i) {
            if (clock_.sleepers() > 0) clock_.advance(std::chrono::milliseconds(100));
            std::promise<void> never;
            never.get_future().wait_for(std::chrono::milliseconds(2));
        }
        core_control("POST", "/__script", loaded);
        auto took = until_put_back(1);
        EXPECT_EQ(put_backs(), 1) << "start " << step;
        EXPECT_LT(took, std::chrono::seconds(30)) << "start " << step;
    }
    // The remembered list was only read.
    EXPECT_NE(home_->read("profiles.yaml").find("now: B"), std::string::npos);
    // Stop the watch before the core goes away.
    tw_test::block_on(
        config::profiles::cancel_selection_restore(tw_test::own_config(), manager().client()));
    auto ended = []() -> boost::asio::awaitable<bool> {
        co_await config::profiles::wait_for_restore_runs(tw_test::own_config());
        co_return true;
    };
    EXPECT_TRUE(drive(ended()));
}

}  // namespace
}  // namespace manager_test
