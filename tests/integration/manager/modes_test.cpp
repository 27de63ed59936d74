#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/runstate/state.hpp"
#include "core/service/notices.hpp"
#include "fixture.hpp"

namespace manager_test {
namespace {

using core::manager::CoreManager;
using core::manager::RunningMode;
using core::runstate::PendingAction;
using core::runstate::ServiceHealthKind;
namespace lifecycle = core::manager::lifecycle;
using D = lifecycle::StartDecision;

TEST_F(ManagerTest, StartModeFollowsTunAndTheServiceState) {
    int waits = 0;
    road_->wait_ready_fn = [&waits]() -> boost::asio::awaitable<void> {
        ++waits;
        co_return;
    };
    struct Case {
        const char* name;
        bool tun;
        core::runstate::ServiceHealth health;
        std::optional<PendingAction> pending;
        bool allowed;
        D decision;
        int waits;
        std::optional<std::string> pending_after;
    } cases[] = {
        {"no tun, no service",
         false,
         {ServiceHealthKind::NotInstalled, {}},
         {},
         false,
         D::Sidecar,
         0,
         {}},
        {"tun, no service",
         true,
         {ServiceHealthKind::NotInstalled, {}},
         {},
         false,
         D::Wait,
         1,
         "install"},
        {"tun, disabled service",
         true,
         {ServiceHealthKind::Unavailable,
          "the Windows service is stopped and no longer starts with Windows"},
         {},
         false,
         D::Wait,
         0,
         {}},
        {"pending uninstall beats ready",
         false,
         {ServiceHealthKind::Ready, {}},
         PendingAction::Uninstall,
         false,
         D::Wait,
         0,
         "uninstall"},
        {"permission beats ready",
         false,
         {ServiceHealthKind::Ready, {}},
         {},
         true,
         D::Sidecar,
         0,
         {}},
        {"ready", true, {ServiceHealthKind::Ready, {}}, {}, false, D::Service, 0, {}},
        {"unknown", false, {ServiceHealthKind::Unknown, {}}, {}, false, D::Wait, 0, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run_state();
        waits = 0;
        set_tun(c.tun);
        run_state().update_service_state(c.health);
        if (c.pending) run_state().set_pending_action(*c.pending);
        if (c.allowed)
            run_state().apply_service_event(
                {core::runstate::ServiceReadinessKind::SidecarAllowed, {}});
        EXPECT_EQ(lifecycle::to_text(tw_test::block_on(lifecycle::choose_start_mode(manager()))),
                  lifecycle::to_text(c.decision));
        EXPECT_EQ(waits, c.waits);
        auto pending = core::runstate::to_view(run_state().snapshot())["pendingAction"];
        if (c.pending_after) {
            EXPECT_EQ(pending, *c.pending_after);
        } else {
            EXPECT_TRUE(pending.is_null());
        }
    }
}

// Root, or a core allowed to open the TUN device, needs no service for TUN: a start and a
// restart run the Sidecar at once, with no wait and no install asked for.
TEST_F(ManagerTest, TunWithoutTheServiceRunsTheSidecarWhereTheProcessMayOpenTheDevice) {
    int waits = 0;
    road_->wait_ready_fn = [&waits]() -> boost::asio::awaitable<void> {
        ++waits;
        co_return;
    };
    for (const bool root : {true, false}) {
        SCOPED_TRACE(root ? "root" : "core allowed to open the device");
        fresh_run_state();
        set_elevated(root);
        set_core_net_admin(!root);
        set_tun(true);
        run_state().update_service_state({ServiceHealthKind::NotInstalled, {}});
        EXPECT_EQ(tw_test::block_on(lifecycle::choose_start_mode(manager())), D::Sidecar);

        auto started = tw_test::block_on(lifecycle::start_core(manager()));
        ASSERT_TRUE(started.has_value()) << started.error().chained();
        EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
        auto restarted = tw_test::block_on(lifecycle::restart_core(manager()));
        ASSERT_TRUE(restarted.has_value()) << restarted.error().chained();
        EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
        EXPECT_TRUE(sidecar_pid());
        EXPECT_EQ(waits, 0);
        EXPECT_TRUE(core::runstate::to_view(run_state().snapshot())["pendingAction"].is_null());
        ASSERT_TRUE(tw_test::block_on(lifecycle::stop_core(manager())).has_value());
    }
}

TEST_F(ManagerTest, ServiceWaitAtStartIsBoundedByThirtySeconds) {
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    road_->wait_ready_fn = []() -> boost::asio::awaitable<void> {
        co_await base::sleep_for(std::chrono::hours(1));
    };
    set_tun(true);
    const auto before = clock_.now();
    EXPECT_EQ(drive(lifecycle::choose_start_mode(manager()), std::chrono::seconds(1)), D::Wait);
    EXPECT_GE(clock_.now() - before, std::chrono::seconds(30));
    EXPECT_LT(clock_.now() - before, std::chrono::minutes(59));
}

TEST_F(ManagerTest, WaitingStateStartsNoCore) {
    run_state().update_service_state({ServiceHealthKind::Unknown, {}});
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())).has_value());
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
    EXPECT_FALSE(sidecar_pid());
    EXPECT_EQ(proxy_->calls(), std::vector<std::string>{"pause"});
}

TEST_F(ManagerTest, UnusableServiceFallsBackToTheSidecar) {
    tw_test::TestAnnouncer announcer;
    std::vector<std::string> notices;
    announcer.notice = [&](std::string_view status, std::string) { notices.emplace_back(status); };
    manager().notices().clear_service_notices();
    road_->start_fn = []() -> boost::asio::awaitable<base::Status> {
        co_return base::fail(base::Error("service start failed", base::Error("pipe closed")));
    };
    run_state().update_service_state({ServiceHealthKind::Ready, {}});

    auto started = tw_test::block_on(lifecycle::start_core(manager()));
    ASSERT_TRUE(started.has_value()) << started.error().chained();
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    auto snap = run_state().snapshot();
    EXPECT_EQ(snap.service.kind, ServiceHealthKind::Unavailable);
    EXPECT_EQ(snap.service.reason, "service start failed: pipe closed");
    EXPECT_TRUE(snap.sidecar_allowed);
    EXPECT_EQ(manager().notices().take_service_failure(), "service start failed: pipe closed");
    EXPECT_EQ(notices, std::vector<std::string>{"service_core::sidecar_fallback"});
}

TEST_F(ManagerTest, FallbackIsRefusedWhileAnActionIsPendingOrTheAppExits) {
    run_state().update_service_state({ServiceHealthKind::Unavailable, "down"});
    run_state().set_pending_action(PendingAction::Reinstall);
    const auto before = run_state().sequence();
    auto r = tw_test::block_on(lifecycle::fall_back_to_sidecar(manager(), base::Error("down")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chained(), "cannot fall back while a service operation is pending");
    EXPECT_EQ(run_state().sequence(), before);
    EXPECT_FALSE(sidecar_pid());

    manager().notice_handle().set_exiting(true);
    auto e = tw_test::block_on(lifecycle::fall_back_to_sidecar(manager(), base::Error("down")));
    manager().notice_handle().set_exiting(false);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().chained(), "application exited before Sidecar fallback: down");
}

TEST_F(ManagerTest, FailedFallbackWithdrawsThePermissionAndWaits) {
    set_core("missing-core");
    auto r =
        tw_test::block_on(lifecycle::fall_back_to_sidecar(manager(), base::Error("service gone")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Service failure before Sidecar startup: service gone");
    auto snap = run_state().snapshot();
    EXPECT_EQ(snap.service.kind, ServiceHealthKind::Unavailable);
    EXPECT_FALSE(snap.sidecar_allowed);
    EXPECT_EQ(snap.mode, RunningMode::NotRunning);
}

TEST_F(ManagerTest, ProxyIsTakenDownWhenTheCoreChangesMeanwhile) {
    auto not_ready = tw_test::block_on(lifecycle::apply_proxy_after_start(manager()));
    ASSERT_FALSE(not_ready.has_value());
    // The classification is a layer around the error; the error itself stays its cause.
    EXPECT_EQ(not_ready.error().chained(),
              "the core is not ready, so the system proxy was not enabled: cannot apply system "
              "proxy before core readiness");
    EXPECT_EQ(core::proxy_control::classified(not_ready.error()),
              core::proxy_control::FailureKind::CoreNotReady);
    EXPECT_TRUE(proxy_->calls().empty());

    auto& m = manager();
    m.advance_start_generation();
    m.set_running_mode(RunningMode::Sidecar);
    proxy_->during_update = [&m] {
        m.set_not_running();
        m.advance_start_generation();
        m.set_running_mode(RunningMode::Sidecar);
    };
    auto changed = tw_test::block_on(lifecycle::apply_proxy_after_start(manager()));
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message(), "core readiness changed while applying system proxy");
    EXPECT_EQ(proxy_->calls(), (std::vector<std::string>{"update", "clear", "pause"}));

    // Success clears a recorded Sidecar failure, and announces only when there was one.
    proxy_->during_update = nullptr;
    // The manager's page events from here on.
    const std::size_t seen = managed_->page.events().size();
    auto events = [&] {
        std::vector<std::string> names;
        const auto all = managed_->page.events();
        for (std::size_t i = seen; i < all.size(); ++i) names.push_back(all[i].event);
        return names;
    };
    int refreshes = 0;
    tw_test::TestAnnouncer announcer;
    announcer.refresh = [&](config::announce::RefreshKind k) {
        if (k == config::announce::RefreshKind::PelmarConfig) ++refreshes;
    };
    (void)lifecycle::record_sidecar_failure(manager(), base::Error("sidecar broke"),
                                            std::string("core rejected"));
    auto recorded = manager().sidecar_failure();
    EXPECT_EQ(recorded.detail,
              "Service core rejected: core rejected; Sidecar fallback failed: sidecar broke");
    ASSERT_TRUE(tw_test::block_on(lifecycle::apply_proxy_after_start(manager())).has_value());
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(manager().sidecar_failure().detail);
    EXPECT_EQ(manager().sidecar_failure().revision, recorded.revision + 1);
    EXPECT_EQ(events(), (std::vector<std::string>(2, "pelmar://pending-failures-changed")));
    ASSERT_TRUE(tw_test::block_on(lifecycle::apply_proxy_after_start(manager())).has_value());
    EXPECT_EQ(events().size(), 2u);

    // A classified proxy failure is tracked elsewhere: the record stays as it is.
    auto before = manager().sidecar_failure().revision;
    (void)lifecycle::record_sidecar_failure(manager(), core::manager::not_ready_error(),
                                            std::nullopt);
    EXPECT_EQ(manager().sidecar_failure().revision, before);
}

// A service core can change owners under the proxy write (the recovery after a lost
// ownership moves the owner generation): the proxy is taken down. A Sidecar has no owner
// generation to compare.
TEST_F(ManagerTest, ServiceCoreThatChangedOwnersMeanwhileTakesTheProxyDown) {
    auto& m = manager();
    proxy_->during_update = [&m] { m.owner_generation().fetch_add(1); };
    m.advance_start_generation();
    m.set_running_mode(RunningMode::Sidecar);
    auto sidecar = tw_test::block_on(lifecycle::apply_proxy_after_start(m));
    EXPECT_TRUE(sidecar.has_value()) << sidecar.error().chained();
    EXPECT_EQ(proxy_->calls(), (std::vector<std::string>{"update", "refresh"}));

    m.set_running_mode(RunningMode::Service);
    auto service = tw_test::block_on(lifecycle::apply_proxy_after_start(m));
    ASSERT_FALSE(service.has_value());
    EXPECT_EQ(service.error().message(), "core readiness changed while applying system proxy");
    EXPECT_EQ(proxy_->calls(),
              (std::vector<std::string>{"update", "refresh", "update", "clear", "pause"}));
    proxy_->during_update = nullptr;
    m.set_not_running();
}

}  // namespace
}  // namespace manager_test
