// The system-proxy control over a setting kept in memory: what each write composes, how
// failures are classified, filed and settled, the clear's retries and the guard's re-arming.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "base/clock.hpp"
#include "cmd/network.hpp"
#include "cmd/system.hpp"
#include "config/config.hpp"
#include "core/notify/handle.hpp"
#include "core/notify/notification.hpp"
#include "core/port.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "core/service/session.hpp"
#include "core/sysopt/state.hpp"
#include "netveil/windows.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/system_proxy.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using config::pelmar::IPelmar;
using core::notify::notification::FailedOperation;
using core::notify::notification::PendingFailure;
using core::proxy_control::FailureKind;
using core::sysopt::SystemProxyFailure;
using netveil::Autoproxy;
using netveil::Zuzudodu;
using netveil::guard::GuardState;
namespace pc = core::proxy_control;
namespace notification = core::notify::notification;
using Handle = core::notify::handle::Handle;

const std::string kPac = "http://127.0.0.1:47001/commands/pac";
const std::string kDefault(pc::kDefaultBypass);

base::Error refused() {
    return netveil::make_error(netveil::ErrorKind::SystemCall, "the desktop refused");
}

class ProxyControlTest : public ::testing::Test {
  protected:
    void SetUp() override { home_.write("config.yaml", "mixed-port: 7897\n"); }
    void settings(std::function<void(IPelmar&)> edit) {
        auto* g = tw_test::block_on(tw_test::own_config().records());
        g->pelmar.edit_draft([&](IPelmar& p) { edit(p); });
    }
    base::Status write(std::optional<FailedOperation> scope = std::nullopt) {
        if (!scope)
            return tw_test::block_on(pc::update_system_proxy(sysopt_, port_, publisher_.state));
        return tw_test::block_on(notification::with_notification_scope(
            failures(), *scope, pc::update_system_proxy(sysopt_, port_, publisher_.state)));
    }
    notification::PendingFailures& failures() { return sink_.handle.failures(); }
    std::size_t changed_events() {
        std::lock_guard l(mutex_);
        return std::count(events_.begin(), events_.end(), "pelmar://pending-failures-changed");
    }
    GuardState guard_state() {
        auto& st = sysopt_.state();
        std::shared_lock l(st.guard_rw);
        return st.guard->state();
    }
    netveil::guard::GuardType guard_type() {
        auto& st = sysopt_.state();
        std::shared_lock l(st.guard_rw);
        return st.guard->guard_type();
    }

    tw_test::TempAppHome home_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    // The guard files its failures in this handle's table.
    tw_test::EventSink sink_{[this](const core::notify::handle::FrontendEvent& e) {
        std::lock_guard l(mutex_);
        events_.push_back(e.name);
    }};
    tw_test::TestValidator validator_;
    core::port::PortFallback port_{validator_.validator, tw_test::chosen_chain(),
                                   tw_test::test_runtime()};
    tw_test::FixedServerPort server_port_;
    std::shared_ptr<tw_test::MemoryProxyBackend> backend_ =
        std::make_shared<tw_test::MemoryProxyBackend>();
    netveil::windows::ProxySettings desktop_{backend_};
    core::sysopt::Sysopt sysopt_{server_port_, failures(), tw_test::test_runtime(), desktop_};
    // How the core runs, as the writes read it: no core, no service.
    tw_test::RecordingPublisher publisher_;
    tw_test::TestInterfaces interfaces_;
    const cmd::network::Context network_{interfaces_, sysopt_};
};

TEST_F(ProxyControlTest, EachWriteComposesTheSettingTheSettingsAskFor) {
    struct Case {
        std::string name;
        std::function<void(IPelmar&)> edit;
        std::vector<std::string> writes;
        netveil::guard::GuardType target;
        // The mixed port of both files, as the ports dialog saves them.
        std::uint16_t mixed_port = 7897;
    };
    const Zuzudodu fixed{"127.0.0.1", kDefault, 7897, true};
    const std::vector<Case> cases = {
        {"unset: both off, the fixed proxy first",
         [](IPelmar&) {},
         {"reset_proxy", "reset_proxy"},
         netveil::guard::GuardType::none()},
        {"fixed: the PAC cleared first, the proxy last",
         [](IPelmar& p) { p.enable_system_proxy = true; },
         {"reset_proxy", "set_system_proxy " + netveil::debug_form(fixed)},
         netveil::guard::GuardType::none()},
        {"fixed and guarded",
         [](IPelmar& p) {
             p.enable_system_proxy = true;
             p.enable_proxy_guard = true;
         },
         {"reset_proxy", "set_system_proxy " + netveil::debug_form(fixed)},
         netveil::guard::GuardType::zuzudodu(fixed)},
        {"PAC: the proxy cleared first, the URL names the embedded server",
         [](IPelmar& p) {
             p.enable_system_proxy = true;
             p.proxy_auto_config = true;
             p.enable_proxy_guard = true;
         },
         {"reset_proxy", "set_auto_proxy " + kPac},
         netveil::guard::GuardType::autoproxy({kPac, true})},
        {"PAC with a LAN proxy host: the URL still names the loopback server",
         [](IPelmar& p) {
             p.enable_system_proxy = true;
             p.proxy_auto_config = true;
             p.proxy_host = "192.168.1.2";
         },
         {"reset_proxy", "set_auto_proxy " + kPac},
         netveil::guard::GuardType::none()},
        {"a host and the user's bypass behind the default list",
         [](IPelmar& p) {
             p.enable_system_proxy = true;
             p.proxy_host = "192.168.1.2";
             p.system_proxy_bypass = "*.corp";
             p.pelmar_mixed_port = 7000;
         },
         {"reset_proxy",
          "set_system_proxy " +
              netveil::debug_form(Zuzudodu{"192.168.1.2", kDefault + ",*.corp", 7000, true})},
         netveil::guard::GuardType::none(),
         7000},
        {"the settings' copy of the port differs: the template's, where the core listens",
         [](IPelmar& p) {
             p.enable_system_proxy = true;
             p.enable_proxy_guard = true;
             p.pelmar_mixed_port = 7001;
         },
         {"reset_proxy",
          "set_system_proxy " + netveil::debug_form(Zuzudodu{"127.0.0.1", kDefault, 7002, true})},
         netveil::guard::GuardType::zuzudodu({"127.0.0.1", kDefault, 7002, true}),
         7002},
    };
    for (const auto& c : cases) {
        settings([&](IPelmar& p) {
            p = IPelmar{};
            c.edit(p);
        });
        auto* g = tw_test::block_on(tw_test::own_config().records());
        g->ruruv.edit_draft([&](config::ruruv::IRuruvTemp& r) {
            r.insert(base::YamlValue("mixed-port"), base::YamlValue(unsigned{c.mixed_port}));
        });
        backend_->clear_log();
        auto st = write();
        ASSERT_TRUE(st) << c.name << ": " << st.error().chained();
        EXPECT_EQ(backend_->writes(), c.writes) << c.name;
        EXPECT_EQ(guard_type(), c.target) << c.name;
        EXPECT_EQ(guard_state(), GuardState::Stopped) << c.name << ": the write never starts it";
    }
}

TEST_F(ProxyControlTest, EffectiveBypass) {
    // The forms GSettings' ignore-hosts and KDE's NoProxyFor match, ","-separated.
    EXPECT_EQ(kDefault,
              "localhost,127.0.0.0/8,::1,192.168.0.0/16,10.0.0.0/8,172.16.0.0/12,*.local");
    struct Case {
        bool use_default;
        const char* user;
        std::string want;
    };
    const Case cases[] = {
        {false, "", kDefault},
        {true, "", kDefault},
        {true, "a;b", kDefault + ",a,b"},
        {true, " a", kDefault + ",a"},
        // What the default list holds already is not written twice.
        {true, "localhost;*.corp", kDefault + ",*.corp"},
        {true, "*.corp, 10.0.0.0/8,*.corp;", kDefault + ",*.corp"},
        {true, "<local>", kDefault + ",<local>"},
        {false, "a;b", "a;b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::effective_bypass(c.use_default, c.user), c.want)
            << c.use_default << " " << c.user;
}

TEST_F(ProxyControlTest, SwitchingOnStoresEachBypassEntryOnce) {
    settings([](IPelmar& p) {
        p.enable_system_proxy = true;
        p.system_proxy_bypass = "localhost;<local>;*.corp";
    });
    auto st = write();
    ASSERT_TRUE(st) << st.error().chained();
    auto stored = backend_->get_system_proxy();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bypass,
              "localhost,127.0.0.0/8,::1,192.168.0.0/16,10.0.0.0/8,172.16.0.0/12,*.local,*.corp");
}

TEST_F(ProxyControlTest, ARefusedWriteIsFiledUnderItsCodeUntilTheSwitchSucceeds) {
    settings([](IPelmar& p) { p.enable_system_proxy = true; });
    backend_->fail("set_system_proxy", refused());

    tw_test::LogCapture log;
    auto failed = write(FailedOperation::SystemProxyEnable);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(
        log.contains("the system proxy write failed (partly applied: true): "
                     R"(SystemCall(Custom { message: "the desktop refused" }))"))
        << log.text();
    EXPECT_EQ(pc::classified(failed.error()), FailureKind::SystemCallFailed);
    EXPECT_TRUE(pc::failure_already_pending(failures(), failed.error()));
    auto pending = failures().pending_failures();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].code, "ZUZUDODU_SYSTEM_CALL_FAILED");
    EXPECT_EQ(pending[0].operation, FailedOperation::SystemProxyEnable);
    EXPECT_EQ(pending[0].sequence, 1u);
    EXPECT_EQ(pending[0].detail, failed.error().chained());
    EXPECT_NE(pending[0].detail.find("the desktop refused"), std::string::npos);
    EXPECT_EQ(changed_events(), 1u);
    // The second step failed: the setting may be half written, so it was switched off.
    EXPECT_NE(failed.error().find_tag<core::sysopt::PartialProxyWrite>(), nullptr);
    EXPECT_EQ(backend_->writes().back(), "reset_proxy");

    // An automatic re-apply that succeeds settles only restores; the user's switch stays.
    backend_->heal();
    ASSERT_TRUE(write());
    EXPECT_EQ(failures().pending_failures().size(), 1u);
    ASSERT_TRUE(write(FailedOperation::SystemProxyEnable));
    EXPECT_TRUE(failures().pending_failures().empty());
    EXPECT_EQ(changed_events(), 2u);

    core::proxy_control::Control control{port_, sysopt_, publisher_.state};
    tw_test::TestManager managed{control};
    cmd::system::PlatformRecord platform;
    tw_test::TestDesktop desktop;
    auto answer =
        tw_test::block_on(cmd::system::get_pending_failures({platform, managed.manager, desktop}));
    EXPECT_TRUE(answer.empty());
}

// A local write is the user's own desktop settings: only a refusal for lack of privilege is
// one the service could make instead; any other failure is told by its cause, with no offer
// of the service, whatever the service's state.
TEST_F(ProxyControlTest, ALocalFailureIsClassifiedByItsCause) {
    using core::runstate::ServiceHealthKind;
    using netveil::ErrorKind;
    struct Case {
        const char* name;
        ErrorKind cause;
        ServiceHealthKind service;
        FailureKind kind;
    };
    const Case cases[] = {
        {"a refused call", ErrorKind::SystemCall, ServiceHealthKind::NotInstalled,
         FailureKind::SystemCallFailed},
        {"a refused call, the service ready", ErrorKind::SystemCall, ServiceHealthKind::Ready,
         FailureKind::SystemCallFailed},
        {"no store at all", ErrorKind::NotSupport, ServiceHealthKind::NotInstalled,
         FailureKind::SystemCallFailed},
        {"an unreadable file, the service ready", ErrorKind::Io, ServiceHealthKind::Ready,
         FailureKind::SystemCallFailed},
        {"a privilege refusal", ErrorKind::RequiresAdminPrivileges, ServiceHealthKind::NotInstalled,
         FailureKind::PrivilegeRequired},
        {"a privilege refusal, the service ready", ErrorKind::RequiresAdminPrivileges,
         ServiceHealthKind::Ready, FailureKind::SidecarWhileServiceReady},
    };
    settings([](IPelmar& p) { p.enable_system_proxy = true; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publisher_.state.update_service_state({c.service, {}});
        backend_->fail("set_system_proxy", netveil::make_error(c.cause, "the store's reason"));
        auto failed = write(FailedOperation::SystemProxyEnable);
        ASSERT_FALSE(failed);
        EXPECT_EQ(pc::classified(failed.error()), c.kind);
        auto pending = failures().pending_failures();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].code, pc::stable_code(c.kind));
        EXPECT_NE(pending[0].detail.find("the store's reason"), std::string::npos)
            << pending[0].detail;
        backend_->heal();
        ASSERT_TRUE(write(FailedOperation::SystemProxyEnable));
        ASSERT_TRUE(failures().pending_failures().empty());
    }
}

// The route the spans record: the service writes only while it runs the core under our
// owner session.
TEST_F(ProxyControlTest, TheWriteRouteIsTheServiceOnlyWhileItRunsTheCoreForUs) {
    EXPECT_EQ(pc::debug_text(pc::ProxyWriteRoute::Local), "Local");
    EXPECT_EQ(pc::debug_text(pc::ProxyWriteRoute::Service), "Service");
    tw_test::RecordingPublisher publisher;
    auto& run_state = publisher.state;
    EXPECT_EQ(pc::write_route(run_state), pc::ProxyWriteRoute::Local);
    run_state.store_running_mode(core::runstate::RunningMode::Service);
    EXPECT_EQ(pc::write_route(run_state), pc::ProxyWriteRoute::Local);
    core::service::store_owner_session({std::string(64, 'a'), 1}, {});
    EXPECT_EQ(pc::write_route(run_state), pc::ProxyWriteRoute::Service);
    run_state.store_running_mode(core::runstate::RunningMode::Sidecar);
    EXPECT_EQ(pc::write_route(run_state), pc::ProxyWriteRoute::Local);
    core::service::clear_owner_session();
}

TEST_F(ProxyControlTest, AMissingEmbeddedServerPortWritesNothing) {
    tw_test::FixedServerPort no_port;
    no_port.port.reset();
    core::sysopt::Sysopt own{no_port, failures(), tw_test::test_runtime(), desktop_};
    settings([](IPelmar& p) { p.enable_system_proxy = true; });
    auto st = tw_test::block_on(pc::update_system_proxy(own, port_, publisher_.state));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().root().message(), "embedded server port is not initialized");
    EXPECT_TRUE(backend_->writes().empty());
}

TEST_F(ProxyControlTest, PendingFailuresKeepTheUsersSwitchAndTheNewestSequence) {
    auto failure = [](FailureKind k) { return pc::system_proxy_failure(k, "x"); };
    EXPECT_FALSE(
        pc::report_failure(failures(), FailedOperation::SystemProxyRestore, base::Error("plain")));
    EXPECT_TRUE(pc::report_failure(failures(), FailedOperation::SystemProxyEnable,
                                   failure(FailureKind::SystemCallFailed)));
    EXPECT_TRUE(pc::report_failure(failures(), FailedOperation::SystemProxyRestore,
                                   failure(FailureKind::SystemCallFailed).context("later")));
    EXPECT_TRUE(pc::report_failure(failures(), FailedOperation::SystemProxyGuard,
                                   failure(FailureKind::PrivilegeRequired)));
    EXPECT_TRUE(pc::report_failure(failures(), FailedOperation::SystemProxyRestore,
                                   failure(FailureKind::CoreNotReady)));
    auto pending = failures().pending_failures();
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0], (PendingFailure{"ZUZUDODU_SYSTEM_CALL_FAILED",
                                          "later: the desktop's proxy settings could not be "
                                          "written: x",
                                          FailedOperation::SystemProxyEnable, 2}));
    EXPECT_EQ(pending[1].code, "ZUZUDODU_PRIVILEGE_REQUIRED");
    EXPECT_EQ(pending[2].sequence, 4u);
    EXPECT_EQ(changed_events(), 4u);

    failures().resolve_system_proxy_failures(FailedOperation::SystemProxyRestore);
    EXPECT_EQ(failures().pending_failures().size(), 2u) << "only the restore's entry went";
    failures().resolve_system_proxy_failures(FailedOperation::SystemProxyDisable);
    ASSERT_EQ(failures().pending_failures().size(), 1u) << "the guard's entry stays";
    failures().resolve_guard_failures();
    EXPECT_TRUE(failures().pending_failures().empty());
    const auto before = changed_events();
    failures().resolve_guard_failures();
    EXPECT_EQ(changed_events(), before) << "nothing removed, nothing announced";
}

TEST_F(ProxyControlTest, ClearRetriesRefusedCallsThreeTimesOnTheClock) {
    tw_test::LogCapture log;
    base::ManualClock clock;
    base::ScopedTimeSource time(clock);
    backend_->fail("reset_proxy", refused());
    auto done = std::async(std::launch::async, [this] {
        return tw_test::block_on(pc::clear_system_proxy(sysopt_, publisher_.state));
    });
    // Each pause between attempts is 100 ms on the clock.
    while (done.wait_for(0s) != std::future_status::ready) {
        if (clock.sleepers() > 0) clock.advance(100ms);
        std::this_thread::yield();
    }
    auto st = done.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(pc::classified(st.error()), FailureKind::SystemCallFailed);
    EXPECT_EQ(log.count("clearing the system proxy failed (attempt 1/3); retrying:"), 1u);
    EXPECT_EQ(log.count("clearing the system proxy failed (attempt 2/3); retrying:"), 1u);
    EXPECT_EQ(log.count("attempt 3/3"), 0u);
    // Each attempt writes both steps.
    EXPECT_EQ(backend_->writes().size(), 6u);
    auto pending = failures().pending_failures();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].code, "ZUZUDODU_SYSTEM_CALL_FAILED");
    EXPECT_EQ(pending[0].operation, FailedOperation::SystemProxyRestore);
}

TEST_F(ProxyControlTest, ClearGivesUpAtOnceOnAnUnclassifiedFailure) {
    backend_->fail("reset_proxy",
                   netveil::make_error(netveil::ErrorKind::RequiresAdminPrivileges, "no"));
    auto st = tw_test::block_on(pc::clear_system_proxy(sysopt_, publisher_.state));
    ASSERT_FALSE(st);
    EXPECT_FALSE(pc::classified(st.error()));
    EXPECT_EQ(backend_->writes().size(), 2u) << "one attempt";
    EXPECT_TRUE(failures().pending_failures().empty());
}

TEST_F(ProxyControlTest, ClearKeepsTheLastCompositionWithBothSwitchesOff) {
    settings([](IPelmar& p) { p.enable_system_proxy = true; });
    ASSERT_TRUE(write());
    ASSERT_TRUE(tw_test::block_on(pc::clear_system_proxy(sysopt_, publisher_.state)));
    EXPECT_FALSE(backend_->zuzudodu().enable);
    auto& st = sysopt_.state();
    EXPECT_EQ(st.zuzudodu, (Zuzudodu{"127.0.0.1", kDefault, 7897, false}));
    EXPECT_EQ(st.autoproxy, (Autoproxy{kPac, false}));
}

TEST_F(ProxyControlTest, RollbackChainsKeepTheClassificationAndThePartialMark) {
    auto not_ready = pc::system_proxy_failure(FailureKind::CoreNotReady, "not ready");
    auto joined = pc::chain_rollback_error(base::Error("first"), not_ready);
    EXPECT_EQ(pc::classified(joined), FailureKind::CoreNotReady);
    EXPECT_EQ(joined.message(), "this rollback followed an earlier failure: first");

    auto both = pc::chain_rollback_error(
        pc::system_proxy_failure(FailureKind::PrivilegeRequired, "a"), not_ready);
    EXPECT_EQ(pc::classified(both), FailureKind::PrivilegeRequired);
    EXPECT_EQ(both.message().rfind("the rollback that followed also failed: ", 0), 0u);

    auto partial = core::sysopt::PartialProxyWrite::mark(base::Error("half"));
    auto marked = pc::chain_rollback_error(partial, not_ready);
    EXPECT_EQ(pc::classified(marked), FailureKind::CoreNotReady);
    EXPECT_NE(marked.find_tag<core::sysopt::PartialProxyWrite>(), nullptr);
}

TEST_F(ProxyControlTest, RefreshRunsTheGuardOnlyWhenBothAreOnAndItRestoresTheSetting) {
    tw_test::LogCapture log;
    base::ManualClock clock;
    base::ScopedTimeSource time(clock);
    failures().record_failure("ZUZUDODU_GUARD_STOPPED", "old", FailedOperation::SystemProxyGuard);

    settings([](IPelmar& p) { p.enable_system_proxy = true; });
    ASSERT_TRUE(write());
    tw_test::block_on(sysopt_.refresh_guard(tw_test::own_config()));
    EXPECT_TRUE(log.contains("System proxy guard is disabled."));
    EXPECT_EQ(guard_state(), GuardState::Stopped);
    EXPECT_TRUE(failures().pending_failures().empty()) << "the guard's failures are settled";

    settings([](IPelmar& p) {
        p.enable_proxy_guard = true;
        p.proxy_guard_duration = 0;
    });
    ASSERT_TRUE(write());
    tw_test::block_on(sysopt_.refresh_guard(tw_test::own_config()));
    EXPECT_TRUE(log.contains("Updating system proxy with duration: 0 seconds"));
    EXPECT_NE(guard_state(), GuardState::Stopped);
    {
        auto& st = sysopt_.state();
        std::shared_lock l(st.guard_rw);
        EXPECT_EQ(st.guard->interval(), 1s) << "a stored 0 counts as one second";
    }

    // Changed behind the application's back: put back within the period.
    backend_->clear_log();
    backend_->put({"10.9.9.9", "", 1, false}, {});
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (backend_->writes().empty() && std::chrono::steady_clock::now() < until) {
        if (clock.sleepers() > 0) clock.advance(1s);
        std::this_thread::yield();
    }
    ASSERT_FALSE(backend_->writes().empty());
    EXPECT_EQ(backend_->zuzudodu(), (Zuzudodu{"127.0.0.1", kDefault, 7897, true}));

    EXPECT_TRUE(tw_test::block_on(pc::pause_system_proxy_guard(sysopt_)));
    EXPECT_EQ(guard_state(), GuardState::Stopped);

    settings([](IPelmar& p) { p.enable_system_proxy = false; });
    tw_test::block_on(sysopt_.refresh_guard(tw_test::own_config()));
    EXPECT_TRUE(log.contains("System proxy is disabled."));
}

TEST_F(ProxyControlTest, TheReadCommandsAnswerWhatTheDesktopHolds) {
    backend_->put({"::1", "a;b", 7890, true}, {"", false});
    auto sys = tw_test::block_on(cmd::network::get_sys_proxy(network_));
    ASSERT_TRUE(sys);
    EXPECT_EQ(*sys, (cmd::network::SystemProxy{true, "::1:7890", "a,b"}));
    auto pac = tw_test::block_on(cmd::network::get_auto_proxy(network_));
    ASSERT_TRUE(pac);
    EXPECT_EQ(*pac, (cmd::network::AutoProxy{false, ""}));

    backend_->fail("get_system_proxy", netveil::make_error(netveil::ErrorKind::Io, "unreadable"));
    auto failed = tw_test::block_on(cmd::network::get_sys_proxy(network_));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().detail, "unreadable");
    EXPECT_FALSE(failed.error().code);
}

}  // namespace
