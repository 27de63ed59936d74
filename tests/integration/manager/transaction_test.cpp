#include "lib/hotkeys.hpp"
#include "lib/window_manager.hpp"
#include "transaction_fixture.hpp"

namespace manager_test {
namespace {

TEST_F(TransactionTest, LogLevelPatchChangesWhatIsWrittenAtOnce) {
    tw_test::LogCapture log;
    IPelmar to_warn;
    to_warn.app_log_level = "warn";
    ASSERT_TRUE(patch(to_warn).has_value());
    TLOG_INFO(Config, "marker info while warn");
    TLOG_WARN(Config, "marker warn while warn");
    EXPECT_FALSE(log.contains("marker info while warn"));
    EXPECT_TRUE(log.contains("marker warn while warn"));
    EXPECT_NE(home_->read("pelmar.yaml").find("app_log_level: warn"), std::string::npos);

    IPelmar to_debug;
    to_debug.app_log_level = "debug";
    ASSERT_TRUE(patch(to_debug).has_value());
    TLOG_INFO(Config, "marker info while debug");
    EXPECT_TRUE(log.contains("marker info while debug"));
    // A settings patch announces the settings, and no core refresh without a reload.
    EXPECT_EQ(refreshes(), (std::vector<int>{1, 1}));
}

TEST_F(TransactionTest, TunPatchReloadsTheCoreThenTheRunStateTurnsItOff) {
    start_core();
    const int pid = core_control("GET", "/__launch")["pid"].get<int>();
    clear_events();
    IPelmar tun;
    tun.enable_tun_mode = true;
    ASSERT_TRUE(patch(tun).has_value());
    // ReloadCore: the running core took the file with TUN on, through its controller.
    EXPECT_EQ(core_control("GET", "/__launch")["pid"].get<int>(), pid);
    bool reloaded_with_tun = false;
    for (auto& r : core_control("GET", "/__requests")) {
        if (r["method"] == "PUT" && r["path"] == "/configs") reloaded_with_tun = true;
    }
    EXPECT_TRUE(reloaded_with_tun);
    EXPECT_EQ(refreshes().front(), 0);
    // No service and no elevation here: the TUN check that follows the patch turns it off
    // again, through the same transaction, and says so.
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar.committed();
    EXPECT_EQ(settings->enable_tun_mode, std::optional<bool>(false));
    EXPECT_EQ(notices(), (std::vector<std::string>{"tun_mode::auto_disabled"}));
    // The core was handed the file again, now with TUN off.
    int reloads = 0;
    for (auto& r : core_control("GET", "/__requests")) {
        if (r["method"] == "PUT" && r["path"] == "/configs") ++reloads;
    }
    EXPECT_EQ(reloads, 2);
    EXPECT_NE(home_->read("tarnwick.yaml").find("tun:\n  enable: false"), std::string::npos);
    EXPECT_NE(home_->read("pelmar.yaml").find("enable_tun_mode: false"), std::string::npos);
}

TEST_F(TransactionTest, TunSwitchGoesBackOffWithTheCoresReasonWhenTheCoreRunsWithoutIt) {
    // The run state can host TUN (a core executable allowed to open the device), but the
    // core still cannot make it.
    set_core_net_admin(true);
    home_->write("config.yaml",
                 fmt::format("mixed-port: {}\nmode: rule\nx-standin-tun: refuse\n", port_));
    start_core();
    clear_events();
    IPelmar tun;
    tun.enable_tun_mode = true;
    ASSERT_TRUE(patch(tun).has_value());
    EXPECT_FALSE(core_control("GET", "/configs")["tun"]["enable"].get<bool>());
    // The switch reads off again, on disk too, and the page is told why and re-reads it.
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar.committed();
    EXPECT_EQ(settings->enable_tun_mode, std::optional<bool>(false));
    EXPECT_NE(home_->read("pelmar.yaml").find("enable_tun_mode: false"), std::string::npos);
    EXPECT_NE(home_->read("tarnwick.yaml").find("tun:\n  enable: false"), std::string::npos);
    EXPECT_EQ(notices(), (std::vector<std::string>{"tun_mode::core_refused"}));
    EXPECT_EQ(notice_messages(),
              (std::vector<std::string>{
                  "Start TUN listening error: configure tun interface: operation not permitted"}));
    EXPECT_EQ(refreshes().back(), 1);

    // The tray's and the hotkey's switches answer what the settings hold afterwards (the
    // hotkey's desktop notification says that).
    clear_events();
    EXPECT_FALSE(tw_test::block_on(feat::proxy::toggle_tun_mode(effects())));
    EXPECT_EQ(notices(), (std::vector<std::string>{"tun_mode::core_refused"}));
    app_lib::window_manager::WindowManager windows{tw_test::own_config()};
    tw_test::TestCoreApply apply;
    auto hotkey = app_lib::hotkeys::make_surroundings(windows, apply, effects());
    EXPECT_FALSE(tw_test::block_on(hotkey->toggle_tun_mode()));
    EXPECT_EQ(notices(),
              (std::vector<std::string>{"tun_mode::core_refused", "tun_mode::core_refused"}));
}

TEST_F(TransactionTest, MixedPortPatchMovesTheCoresListener) {
    start_core();
    ASSERT_TRUE(listening(port_));
    clear_events();
    const auto moved = tw_test::free_loopback_port();
    auto done = patch_ruruv(fmt::format("mixed-port: {}\n", moved));
    ASSERT_TRUE(done.has_value()) << done.error().detail;
    EXPECT_TRUE(listening(moved));
    EXPECT_FALSE(listening(port_));
    EXPECT_NE(home_->read("config.yaml").find(fmt::format("mixed-port: {}", moved)),
              std::string::npos);
    EXPECT_NE(home_->read("tarnwick.yaml").find(fmt::format("mixed-port: {}", moved)),
              std::string::npos);
    EXPECT_EQ(refreshes(), (std::vector<int>{0}));
}

TEST_F(TransactionTest, RefusedReloadPutsBackAllThreeFilesAndTheDrafts) {
    start_core();
    IPelmar seed;
    seed.theme_mode = "dark";
    ASSERT_TRUE(patch(seed).has_value());
    clear_events();
    const auto runtime_before = home_->read("tarnwick.yaml");
    const auto config_before = home_->read("config.yaml");
    const auto pelmar_before = home_->read("pelmar.yaml");
    auto* g = tw_test::block_on(tw_test::own_config().records());
    const auto templ_before = g->ruruv.committed();
    const auto runtime_record_before = g->runtime.committed();

    // The controller refuses the reload and the core will not run the file either.
    auto failed = patch_ruruv("x-standin-reload: reject\nx-standin-start: fail\n");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, std::optional<std::string>("RURUV_CONFIG_UPDATE_FAILED"));
    EXPECT_EQ(home_->read("tarnwick.yaml"), runtime_before);
    EXPECT_EQ(home_->read("config.yaml"), config_before);
    EXPECT_EQ(home_->read("pelmar.yaml"), pelmar_before);
    EXPECT_EQ(g->ruruv.committed(), templ_before);
    EXPECT_FALSE(g->ruruv.has_draft());
    EXPECT_FALSE(g->runtime.has_draft());
    EXPECT_EQ(g->runtime.committed(), runtime_record_before);
    EXPECT_TRUE(refreshes().empty());
}

TEST_F(TransactionTest, ConcurrentPatchesRunOneAfterTheOtherUnderTheLock) {
    start_core();
    IPelmar tun;
    tun.enable_tun_mode = false;  // a core reload: the first one is still busy when the second asks
    IPelmar page;
    page.start_page = "/profile";
    auto ex = tw_test::test_runtime().executor();
    auto first = boost::asio::co_spawn(
        ex, cmd::pelmar::patch_pelmar_config(*settings_commands_, tun), boost::asio::use_future);
    auto second = boost::asio::co_spawn(
        ex, cmd::pelmar::patch_pelmar_config(*settings_commands_, page), boost::asio::use_future);
    // Neither is refused as "already running": the second waited for the lock.
    auto a = first.get();
    auto b = second.get();
    EXPECT_TRUE(a.has_value()) << a.error().detail;
    EXPECT_TRUE(b.has_value()) << b.error().detail;
    const auto file = home_->read("pelmar.yaml");
    EXPECT_NE(file.find("enable_tun_mode: false"), std::string::npos);
    EXPECT_NE(file.find("start_page: /profile"), std::string::npos);

    // The core-settings command waits for the lock too, within its bound.
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    auto held = tw_test::block_on(tw_test::own_config().lock_update());
    const auto parked = clock_.sleepers();
    auto waiting = boost::asio::co_spawn(
        ex, cmd::ruruv::patch_ruruv_config(*core_commands_, mapping("mode: global\n")),
        boost::asio::use_future);
    ASSERT_TRUE(tw_test::eventually([&] { return clock_.sleepers() > parked; }));
    held.unlock();
    auto taken = waiting.get();
    EXPECT_TRUE(taken.has_value()) << taken.error().detail;
    EXPECT_NE(home_->read("config.yaml").find("mode: global"), std::string::npos);

    // A holder that keeps it past the bound: refused, and nothing changed.
    held = tw_test::block_on(tw_test::own_config().lock_update());
    const auto before = home_->read("config.yaml");
    auto late = boost::asio::co_spawn(
        ex, cmd::ruruv::patch_ruruv_config(*core_commands_, mapping("mode: direct\n")),
        boost::asio::use_future);
    ASSERT_TRUE(tw_test::eventually([&] { return clock_.sleepers() > parked; }));
    clock_.advance(core::manager::lifecycle::kUpdateWaitLimit);
    auto refused = late.get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, std::optional<std::string>("RURUV_CONFIG_UPDATE_FAILED"));
    EXPECT_EQ(refused.error().detail, "configuration update is already running");
    EXPECT_EQ(home_->read("config.yaml"), before);
}

template <class T>
bool ready(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A start holds the update flag until its core answers: a patch made meanwhile waits and is
// applied after it, not refused.
TEST_F(TransactionTest, APatchDuringTheStartIsAppliedAfterIt) {
    const auto ready_file = home_->root() / "core-may-answer";
    home_->write("config.yaml",
                 fmt::format("mixed-port: {}\nmode: rule\nx-standin-ready-file: {}\n", port_,
                             ready_file.string()));
    tw_test::renew_config();
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(manager().port())).has_value());
    tw_test::block_on(tw_test::own_config().records())->runtime.apply();
    auto ex = tw_test::test_runtime().executor();
    auto start = boost::asio::co_spawn(
        ex, core::manager::start_core_with_port_fallback(manager(), 0), boost::asio::use_future);
    ASSERT_TRUE(tw_test::eventually([&] { return manager().update_claimed(); }));

    tw_test::LogCapture log;
    IPelmar page;
    page.start_page = "/rules";
    auto saved = boost::asio::co_spawn(
        ex, cmd::pelmar::patch_pelmar_config(*settings_commands_, page), boost::asio::use_future);
    ASSERT_TRUE(tw_test::eventually(
        [&] { return ready(saved) || log.contains("waiting for it to finish"); }));
    ASSERT_FALSE(ready(saved)) << saved.get().error().detail;

    { std::ofstream(ready_file) << "now\n"; }
    EXPECT_EQ(start.get().kind, core::manager::StartAttempt::Kind::Success);
    auto r = saved.get();
    EXPECT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_NE(home_->read("pelmar.yaml").find("start_page: /rules"), std::string::npos);
}

// An update waiting on a core whose check hangs: the patch waits for it to time out and is
// then applied; only a wait past the bound is refused.
TEST_F(TransactionTest, APatchDuringAHungUpdateIsAppliedAfterIt) {
    start_core();
    auto* g = tw_test::block_on(tw_test::own_config().records());
    g->ruruv.edit_draft([](config::ruruv::IRuruvTemp& t) {
        t.insert(base::YamlValue("x-standin-test"), base::YamlValue("hang"));
    });
    g->ruruv.apply();
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    auto ex = tw_test::test_runtime().executor();
    tw_test::LogCapture log;
    auto hung =
        boost::asio::co_spawn(ex, core::manager::config::update_config_with_force(manager(), true),
                              boost::asio::use_future);
    ASSERT_TRUE(tw_test::eventually([&] { return manager().update_claimed(); }));

    // The hung check's own limit waits on the clock; the patch's bound joins it.
    ASSERT_TRUE(tw_test::eventually([&] { return clock_.sleepers() > 0; }));
    const auto before_patch = clock_.sleepers();
    IPelmar page;
    page.start_page = "/logs";
    auto saved = boost::asio::co_spawn(
        ex, cmd::pelmar::patch_pelmar_config(*settings_commands_, page), boost::asio::use_future);
    ASSERT_TRUE(
        tw_test::eventually([&] { return ready(saved) || clock_.sleepers() > before_patch; }));
    ASSERT_FALSE(ready(saved)) << saved.get().error().detail;
    EXPECT_TRUE(log.contains("waiting for it to finish"));

    // The hung check runs out at its own limit, well inside the patch's. The clock moves only
    // while the update waits on it beside the patch: moved on while the update did real work,
    // on a loaded machine it passed the patch's own bound first.
    const auto waiting = clock_.sleepers();
    // Past a short wait the interface is told that the patch waits, and for what.
    std::mutex notices_mutex;
    std::vector<std::pair<std::string, std::string>> notices;
    tw_test::TestAnnouncer announcer;
    announcer.notice = [&](std::string_view status, std::string message) {
        std::lock_guard lock(notices_mutex);
        notices.emplace_back(status, std::move(message));
    };
    const auto told_waiting = [&] {
        std::lock_guard lock(notices_mutex);
        return std::ranges::count(notices, std::pair<std::string, std::string>(
                                               core::manager::kUpdateWaitingNotice, "config"));
    };
    ASSERT_TRUE(tw_test::eventually([&] {
        if (told_waiting() == 0 && clock_.sleepers() >= waiting)
            clock_.advance(std::chrono::milliseconds(100));
        return told_waiting() > 0;
    }));
    EXPECT_FALSE(ready(hung));
    EXPECT_FALSE(ready(saved)) << "the answer came before the notice of the wait";
    ASSERT_TRUE(tw_test::eventually([&] {
        if (!ready(hung) && clock_.sleepers() >= waiting) clock_.advance(std::chrono::seconds(1));
        return ready(hung);
    }));
    ASSERT_TRUE(tw_test::eventually([&] { return ready(saved); }));
    auto outcome = hung.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().chained();
    EXPECT_EQ(outcome->status, core::validate::ValidationOutcome::Status::Invalid);
    auto r = saved.get();
    EXPECT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_NE(home_->read("pelmar.yaml").find("start_page: /logs"), std::string::npos);
    EXPECT_EQ(told_waiting(), 1) << "one wait, one notice";

    // Held past the bound: refused as before, the settings untouched.
    auto held = core::manager::ConfigUpdateGuard::claim(manager());
    ASSERT_TRUE(held.has_value());
    const auto parked = clock_.sleepers();
    page.start_page = "/proxies";
    auto late = boost::asio::co_spawn(
        ex, cmd::pelmar::patch_pelmar_config(*settings_commands_, page), boost::asio::use_future);
    ASSERT_TRUE(tw_test::eventually([&] { return clock_.sleepers() > parked; }));
    clock_.advance(core::manager::lifecycle::kUpdateWaitLimit);
    auto refused = late.get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().detail, "configuration update is already running");
    EXPECT_NE(home_->read("pelmar.yaml").find("start_page: /logs"), std::string::npos);
}

// Many writers at once: afterwards, and after the files are read again as at a restart,
// every field holds the last value its writer was told was saved.
TEST_F(TransactionTest, ConfirmedSettingsSurviveManyConcurrentWriters) {
    using Field = std::optional<std::string> IPelmar::*;
    const std::vector<Field> fields = {&IPelmar::theme_mode,
                                       &IPelmar::start_page,
                                       &IPelmar::env_type,
                                       &IPelmar::startup_script,
                                       &IPelmar::menu_icon,
                                       &IPelmar::notice_position,
                                       &IPelmar::proxy_group_tools_position};
    constexpr int kRounds = 12;
    auto ex = tw_test::test_runtime().executor();
    std::vector<std::future<std::string>> writers;
    for (const auto field : fields) {
        writers.push_back(boost::asio::co_spawn(
            ex,
            [this, field]() -> boost::asio::awaitable<std::string> {
                std::string confirmed;
                for (int i = 0; i < kRounds; ++i) {
                    IPelmar p;
                    p.*field = fmt::format("v{}", i);
                    auto r = co_await cmd::pelmar::patch_pelmar_config(*settings_commands_, p);
                    if (r) confirmed = *(p.*field);
                }
                co_return confirmed;
            },
            boost::asio::use_future));
    }
    std::vector<std::string> confirmed;
    for (auto& w : writers) confirmed.push_back(w.get());
    auto check = [&](const IPelmar& settings, const char* when) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(settings.*fields[i], std::optional<std::string>(confirmed[i]))
                << when << " field " << i;
        }
    };
    for (const auto& c : confirmed) EXPECT_EQ(c, fmt::format("v{}", kRounds - 1));
    check(*tw_test::block_on(tw_test::own_config().records())->pelmar.committed(), "in memory");
    tw_test::renew_config();
    check(*tw_test::block_on(tw_test::own_config().records())->pelmar.committed(),
          "after a restart");
}

TEST_F(TransactionTest, AutoLaunchWritesAndRemovesTheAutostartEntry) {
    const auto config_home = home_->root() / "xdg-config";
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    struct Registration final : core::autostart::Registration {
        shell::plugins::AutostartPlugin plugin{"org.tarnwick.test", "/opt/tarnwick/tarnwick"};
        base::Status enable() override { return plugin.enable(); }
        base::Status disable() override { return plugin.disable(); }
        bool is_enabled() override { return plugin.is_enabled(); }
        bool runs_this_executable() override { return plugin.runs_this_executable(); }
    } registration;
    // The settings commands built again, over effects carrying this registration.
    effects_.autostart = &registration;
    settings_transaction_.emplace(effects());
    settings_commands_.emplace(*settings_transaction_, tw_test::own_config());
    const auto entry = config_home / "autostart" / "org.tarnwick.test.desktop";

    IPelmar on;
    on.enable_auto_launch = true;
    ASSERT_TRUE(patch(on).has_value());
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(tw_test::read_file(entry), registration.plugin.entry_text());
    EXPECT_NE(home_->read("pelmar.yaml").find("enable_auto_launch: true"), std::string::npos);

    // An entry left by the executable at its old place is written again for this one.
    const std::string old_entry =
        shell::plugins::AutostartPlugin("org.tarnwick.test", "/old/place/tarnwick").entry_text();
    tw_test::write_file(entry, old_entry);
    ASSERT_TRUE(patch(on).has_value());
    EXPECT_EQ(tw_test::read_file(entry), registration.plugin.entry_text());

    IPelmar off;
    off.enable_auto_launch = false;
    ASSERT_TRUE(patch(off).has_value());
    EXPECT_FALSE(fs::exists(entry));
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(TransactionTest, LanguageSwitchesTheBackendTexts) {
    for (const auto& [setting, code, exit_text] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"de", "de", "Beenden"}, {"zh-TW", "zhtw", "結束"}, {"en_US", "en", "Exit"}}) {
        IPelmar p;
        p.language = setting;
        ASSERT_TRUE(patch(p).has_value()) << setting;
        EXPECT_EQ(tarnwick_i18n::current_language(), code);
        EXPECT_EQ(tarnwick_i18n::translate("tray.exit"), exit_text) << setting;
    }
    tarnwick_i18n::set_language(tarnwick_i18n::kDefaultLanguage);
}

TEST_F(TransactionTest, ModeChangeReachesTheCoreAndIsAnnounced) {
    // No core: the mode is refused and nothing is stored.
    const auto config_before = home_->read("config.yaml");
    auto refused = tw_test::block_on(cmd::ruruv::patch_ruruv_mode(*core_commands_, "direct"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, std::optional<std::string>("RURUV_MODE_UPDATE_FAILED"));
    EXPECT_EQ(home_->read("config.yaml"), config_before);

    start_core();
    clear_events();
    for (const std::string mode : {"direct", "rule"}) {
        auto done = tw_test::block_on(cmd::ruruv::patch_ruruv_mode(*core_commands_, mode));
        ASSERT_TRUE(done.has_value()) << done.error().detail;
        bool patched = false;
        for (auto& r : core_control("GET", "/__requests")) {
            if (r["method"] == "PATCH" && r["path"] == "/configs" &&
                nlohmann::ordered_json::parse(r["body"].get<std::string>())["mode"] == mode)
                patched = true;
        }
        EXPECT_TRUE(patched) << mode;
        EXPECT_NE(home_->read("config.yaml").find("mode: " + mode), std::string::npos);
    }
    EXPECT_EQ(refreshes(), (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace manager_test
