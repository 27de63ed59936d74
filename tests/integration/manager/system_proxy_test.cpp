#include "transaction_fixture.hpp"

namespace manager_test {
namespace {

// The real system-proxy control over a setting kept in memory.
class SystemProxyTest : public TransactionTest {
  protected:
    // A notice handle of its own, every event kept: the manager's control files its
    // failures there, so none is pending at the start.
    SystemProxyTest() {
        real_system_proxy_ = true;
        sink_.emplace([this](const core::notify::handle::FrontendEvent& e) {
            std::lock_guard l(events_->mutex);
            sent_.push_back(e.name);
        });
        real_failures_ = &sink_->handle.failures();
    }
    void SetUp() override {
        TransactionTest::SetUp();
        if (IsSkipped()) return;
        managed_->desktop_proxy.set_backend(os_);
    }
    void TearDown() override {
        TransactionTest::TearDown();
        // After the manager, which may still file a failure as it stops.
        sink_.reset();
    }
    std::vector<core::notify::notification::PendingFailure> pending_failures() {
        cmd::system::PlatformRecord platform;
        return tw_test::block_on(
            cmd::system::get_pending_failures({platform, manager(), desktop_shell()}));
    }
    std::size_t sent(std::string_view name) {
        std::lock_guard l(events_->mutex);
        return std::count(sent_.begin(), sent_.end(), name);
    }
    // The port the core listens on.
    netveil::Zuzudodu wanted() const {
        const auto port = tw_test::block_on(manager().port().listen_port());
        return {"127.0.0.1", std::string(core::proxy_control::kDefaultBypass), port, true};
    }
    std::shared_ptr<tw_test::MemoryProxyBackend> os_ =
        std::make_shared<tw_test::MemoryProxyBackend>();
    std::vector<std::string> sent_;
    std::optional<tw_test::EventSink> sink_;
};

TEST_F(SystemProxyTest, AppliedAfterTheCoreStartsAndClearedWhenItStops) {
    IPelmar on;
    on.enable_system_proxy = true;
    ASSERT_TRUE(patch(on).has_value());
    // Set back by someone else before the core runs.
    os_->put({}, {});
    os_->clear_log();

    start_core();
    EXPECT_EQ(os_->zuzudodu(), wanted());
    EXPECT_FALSE(os_->autoproxy().enable);

    ASSERT_TRUE(tw_test::block_on(core::manager::lifecycle::stop_core(manager())).has_value());
    EXPECT_FALSE(os_->zuzudodu().enable) << "the setting is as it was before the app set it";
    EXPECT_FALSE(os_->autoproxy().enable);
    EXPECT_EQ(os_->writes().back(), "reset_proxy");
}

TEST_F(SystemProxyTest, ARefusedSwitchAnswersItsCodeStaysPendingAndLeavesTheSettings) {
    start_core();
    os_->fail("set_system_proxy", netveil::make_error(netveil::ErrorKind::SystemCall, "locked"));
    IPelmar on;
    on.enable_system_proxy = true;
    auto refused = patch(on);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "ZUZUDODU_SYSTEM_CALL_FAILED");
    EXPECT_EQ(refused.error().operation, cmd::FailedOperation::SystemProxyEnable);
    EXPECT_NE(refused.error().detail.find("locked"), std::string::npos);
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar.committed();
    EXPECT_NE(settings->enable_system_proxy, std::optional<bool>(true)) << "nothing half-saved";
    EXPECT_EQ(home_->read("pelmar.yaml").find("enable_system_proxy: true"), std::string::npos);

    auto pending = pending_failures();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].code, "ZUZUDODU_SYSTEM_CALL_FAILED");
    EXPECT_EQ(pending[0].operation, core::notify::notification::FailedOperation::SystemProxyEnable);
    EXPECT_GE(sent("pelmar://pending-failures-changed"), 1u);

    os_->heal();
    ASSERT_TRUE(patch(on).has_value());
    EXPECT_TRUE(pending_failures().empty());
    EXPECT_EQ(os_->zuzudodu(), wanted());
}

// The tray's and hotkeys' switches, over the real settings transaction and system proxy.
class ToggleTest : public SystemProxyTest {
  protected:
    struct Notifications final : core::notify::desktop::Notifier {
        std::atomic<int> shown{0};
        base::Status show(const std::string&, const std::string&) override {
            ++shown;
            return {};
        }
    };
    struct Window final : feat::proxy::MainWindow {
        std::atomic<bool> on_screen{false};
        bool visible() override { return on_screen.load(); }
    };
    int closes() {
        int n = 0;
        for (auto& r : core_control("GET", "/__requests"))
            if (r["method"] == "DELETE" && r["path"] == "/connections") ++n;
        return n;
    }
    Notifications notifications_;
    core::notify::desktop::Desktop desktop_{notifications_};
    Window window_;
};

TEST_F(ToggleTest, SystemProxySwitchFlipsTheSettingAndTheOsRecord) {
    start_core();
    IPelmar keep;  // the settings template closes them
    keep.auto_close_connection = false;
    ASSERT_TRUE(patch(keep).has_value());
    ASSERT_EQ(tw_test::block_on(feat::proxy::toggle_system_proxy(effects(), desktop_, window_)),
              std::optional<bool>(true));
    EXPECT_EQ(os_->zuzudodu(), wanted());
    EXPECT_NE(home_->read("pelmar.yaml").find("enable_system_proxy: true"), std::string::npos);
    // Off with `auto_close_connection` false keeps the connections.
    ASSERT_EQ(tw_test::block_on(feat::proxy::toggle_system_proxy(effects(), desktop_, window_)),
              std::optional<bool>(false));
    EXPECT_FALSE(os_->zuzudodu().enable);
    EXPECT_EQ(closes(), 0);

    IPelmar close;
    close.auto_close_connection = true;
    ASSERT_TRUE(patch(close).has_value());
    ASSERT_EQ(tw_test::block_on(feat::proxy::toggle_system_proxy(effects(), desktop_, window_)),
              std::optional<bool>(true));
    EXPECT_EQ(closes(), 0) << "switching on never closes connections";
    // Closed before the patch, even though the patch then fails.
    os_->fail("reset_proxy", netveil::make_error(netveil::ErrorKind::SystemCall, "locked"));
    EXPECT_EQ(tw_test::block_on(feat::proxy::toggle_system_proxy(effects(), desktop_, window_)),
              std::nullopt);
    EXPECT_EQ(closes(), 1);
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar.committed();
    EXPECT_EQ(settings->enable_system_proxy, std::optional<bool>(true)) << "the switch stays";
}

TEST_F(ToggleTest, AFailedSwitchNotifiesOnlyWithoutAVisibleWindow) {
    start_core();
    os_->fail("set_system_proxy", netveil::make_error(netveil::ErrorKind::SystemCall, "locked"));
    // Filed under its code by the patch, so pending: a hidden window gets a notification.
    EXPECT_EQ(tw_test::block_on(feat::proxy::toggle_system_proxy(effects(), desktop_, window_)),
              std::nullopt);
    EXPECT_EQ(notifications_.shown.load(), 1);
    window_.on_screen = true;
    EXPECT_EQ(tw_test::block_on(feat::proxy::toggle_system_proxy(effects(), desktop_, window_)),
              std::nullopt);
    EXPECT_EQ(notifications_.shown.load(), 1) << "the window shows the pending failure";
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar.committed();
    EXPECT_NE(settings->enable_system_proxy, std::optional<bool>(true));

    // A failure that is no system-proxy failure is only logged.
    window_.on_screen = false;
    os_->heal();
    std::filesystem::remove(home_->path() / "pelmar.yaml");
    std::filesystem::create_directory(home_->path() / "pelmar.yaml");
    EXPECT_EQ(tw_test::block_on(feat::proxy::toggle_system_proxy(effects(), desktop_, window_)),
              std::nullopt);
    EXPECT_EQ(notifications_.shown.load(), 1);
    std::filesystem::remove(home_->path() / "pelmar.yaml");
}

// The tray and the hotkey refuse as the page's switch does: nothing listens on the port yet.
TEST_F(ToggleTest, WithoutARunningCoreSwitchingOnIsRefusedAndLeftPending) {
    EXPECT_EQ(tw_test::block_on(feat::proxy::toggle_system_proxy(effects(), desktop_, window_)),
              std::nullopt);
    EXPECT_TRUE(os_->writes().empty());
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar.committed();
    EXPECT_NE(settings->enable_system_proxy, std::optional<bool>(true));
    EXPECT_EQ(home_->read("pelmar.yaml").find("enable_system_proxy: true"), std::string::npos);
    auto pending = pending_failures();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].code, "ZUZUDODU_CORE_NOT_READY");
    EXPECT_EQ(pending[0].operation, core::notify::notification::FailedOperation::SystemProxyEnable);
    EXPECT_EQ(notifications_.shown.load(), 1) << "the window is hidden";

    // With the core running the same switch works and settles the failure.
    start_core();
    EXPECT_EQ(tw_test::block_on(feat::proxy::toggle_system_proxy(effects(), desktop_, window_)),
              std::optional<bool>(true));
    EXPECT_EQ(os_->zuzudodu(), wanted());
    EXPECT_TRUE(pending_failures().empty());
}

TEST_F(ToggleTest, TunSwitchStaysOnOnlyWhereTheCoreCanOpenTheDevice) {
    start_core();
    clear_events();
    // Sidecar, not elevated, no service, a core without capabilities: turned off again.
    EXPECT_FALSE(tw_test::block_on(feat::proxy::toggle_tun_mode(effects())));
    EXPECT_EQ(notices(), (std::vector<std::string>{"tun_mode::auto_disabled"}));
    EXPECT_EQ(refreshes().back(), 1);
    EXPECT_NE(home_->read("pelmar.yaml").find("enable_tun_mode: false"), std::string::npos);

    // A core executable allowed to open the device keeps it on.
    set_core_net_admin(true);
    clear_events();
    EXPECT_TRUE(tw_test::block_on(feat::proxy::toggle_tun_mode(effects())));
    EXPECT_TRUE(notices().empty());
    EXPECT_NE(home_->read("tarnwick.yaml").find("tun:\n  enable: true"), std::string::npos);
    EXPECT_FALSE(tw_test::block_on(feat::proxy::toggle_tun_mode(effects())));
}

TEST_F(ToggleTest, EnvironmentCopyPutsTheShellTextWithTheRunningPortOnTheClipboard) {
    struct Board final : feat::proxy::Clipboard {
        std::vector<std::string> texts;
        bool refuse = false;
        base::Status write_text(const std::string& text) override {
            if (refuse) return base::fail("no clipboard owner");
            texts.push_back(text);
            return {};
        }
    } board;
    ::unsetenv("TARNWICK_IP");
    start_core();
    auto settings = [&](auto edit) {
        IPelmar p;
        edit(p);
        ASSERT_TRUE(patch(p).has_value());
    };
    const std::string port = std::to_string(port_);
    const cmd::ruruv::Context commands{validator(), effects(), board};
    auto& config = commands.effects.config;
    const auto copy_env = [&] {
        return tw_test::block_on(
            feat::proxy::copy_ruruv_env(config, manager().port(), *manager().client(), board));
    };
    // The template default is "powershell".
    ASSERT_TRUE(copy_env());
    EXPECT_EQ(board.texts.back(), "$env:HTTP_PROXY=\"http://127.0.0.1:" + port +
                                      "\"; $env:HTTPS_PROXY=\"http://127.0.0.1:" + port + "\"");
    settings([](IPelmar& p) {
        p.env_type = "bash";
        p.proxy_host = "gw.lan";
    });
    ASSERT_TRUE(copy_env());
    EXPECT_EQ(board.texts.back(), "export https_proxy=http://gw.lan:" + port +
                                      " http_proxy=http://gw.lan:" + port +
                                      " all_proxy=socks5://gw.lan:" + port);
    // The variable wins over the setting, even empty.
    ::setenv("TARNWICK_IP", "", 1);
    ASSERT_TRUE(copy_env());
    EXPECT_EQ(board.texts.back(), "export https_proxy=http://:" + port + " http_proxy=http://:" +
                                      port + " all_proxy=socks5://:" + port);
    // Text that would run in the shell never reaches the clipboard.
    ::setenv("TARNWICK_IP", "x;rm -rf ~", 1);
    const auto count = board.texts.size();
    auto refused = tw_test::block_on(cmd::ruruv::copy_ruruv_env(commands));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().detail,
              "Invalid proxy host for environment variables: \"x;rm -rf ~\"");
    ::unsetenv("TARNWICK_IP");
    settings([](IPelmar& p) { p.proxy_host = "$(id)"; });
    EXPECT_FALSE(copy_env());
    EXPECT_EQ(board.texts.size(), count);

    settings([](IPelmar& p) {
        p.proxy_host = "127.0.0.1";
        p.env_type = "PowerShell";
    });
    refused = tw_test::block_on(cmd::ruruv::copy_ruruv_env(commands));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().detail, "Invalid environment variable format: PowerShell");
    EXPECT_EQ(refused.error().code, std::nullopt);
    EXPECT_EQ(board.texts.size(), count);

    settings([](IPelmar& p) { p.env_type = "fish"; });
    board.refuse = true;
    auto failed = copy_env();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chained(),
              "Failed to write proxy environment variables to clipboard: no clipboard owner");
    refused = tw_test::block_on(cmd::ruruv::copy_ruruv_env(commands));
    EXPECT_EQ(refused.error().detail, "Failed to write proxy environment variables to clipboard");
}

}  // namespace
}  // namespace manager_test
