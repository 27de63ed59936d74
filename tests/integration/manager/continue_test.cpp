#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/runstate/state.hpp"
#include "fixture.hpp"

namespace manager_test {
namespace {

using core::manager::CoreManager;
using core::manager::RunningMode;
using core::runstate::ServiceHealthKind;
namespace lifecycle = core::manager::lifecycle;

struct ConfigSide {
    std::vector<std::string> stored;
    int updates = 0, generated = 0, committed = 0, tun_off = 0;
    tw_test::TestChain chain;
};

void install_config_side(tw_test::TestConfiguration& configuration, ConfigSide& side) {
    configuration.store_core_name_fn =
        [&side](std::string n) -> boost::asio::awaitable<base::Status> {
        side.stored.push_back(std::move(n));
        co_return base::Status{};
    };
    configuration.update_fn = [&side]() -> boost::asio::awaitable<base::Status> {
        ++side.updates;
        co_return base::Status{};
    };
    generate_chosen_runtime(side.chain, [&side] { ++side.generated; });
    configuration.commit_fn = [&side] { ++side.committed; };
    configuration.disable_tun_fn = [&side]() -> boost::asio::awaitable<base::Status> {
        ++side.tun_off;
        co_return base::Status{};
    };
}

TEST_F(ManagerTest, CoreChangeAcceptsOnlyTheTwoBuilds) {
    ConfigSide side;
    install_config_side(*configuration_, side);
    for (auto bad : {"pelmar-mihomo ", "Pelmar-mihomo", "mihomo", ""}) {
        auto r = tw_test::block_on(lifecycle::change_core(manager(), bad));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), fmt::format("invalid ruruv core: {}", bad));
    }
    EXPECT_TRUE(side.stored.empty());
    ASSERT_TRUE(
        tw_test::block_on(lifecycle::change_core(manager(), "pelmar-mihomo-alpha")).has_value());
    EXPECT_EQ(side.stored, std::vector<std::string>{"pelmar-mihomo-alpha"});
    EXPECT_EQ(side.updates, 1);
}

TEST_F(ManagerTest, ContinuationFromAMissingServiceStartsTheSidecarWithTunOff) {
    ConfigSide side;
    install_config_side(*configuration_, side);
    set_tun(true);
    auto r = tw_test::block_on(lifecycle::continue_with_sidecar(manager(), std::nullopt));
    ASSERT_TRUE(r.has_value()) << r.error().chained();
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_TRUE(run_state().snapshot().sidecar_allowed);
    EXPECT_EQ(side.tun_off, 1);
    EXPECT_EQ(side.generated, 1);
    EXPECT_EQ(side.committed, 1);
    EXPECT_EQ(proxy_->calls(), (std::vector<std::string>{"pause", "update", "refresh"}));
    EXPECT_FALSE(manager().update_claimed());
}

TEST_F(ManagerTest, ContinuationIsRefusedWhereItCannotHelp) {
    ConfigSide side;
    install_config_side(*configuration_, side);
    run_state().update_service_state({ServiceHealthKind::Ready, {}});
    auto r = tw_test::block_on(lifecycle::continue_with_sidecar(manager(), std::nullopt));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Sidecar continuation is not allowed from NotRunning / Ready");
    EXPECT_FALSE(sidecar_pid());
    EXPECT_EQ(side.generated, 0);

    manager().set_running_mode(RunningMode::Service);
    auto s = tw_test::block_on(lifecycle::continue_with_sidecar(manager(), std::nullopt));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "Sidecar continuation is not allowed from Service / Ready");
    manager().set_not_running();

    // A running update: refused at once, and the failure is recorded for the interface.
    const auto before = manager().sidecar_failure().revision;
    ASSERT_TRUE(manager().try_claim_update());
    auto busy = tw_test::block_on(
        lifecycle::continue_with_sidecar(manager(), std::string("core digest mismatch")));
    manager().release_config_update();
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().chained(),
              "Service core rejected: core digest mismatch; Sidecar fallback failed: configuration "
              "update is already running");
    auto record = manager().sidecar_failure();
    EXPECT_EQ(record.revision, before + 1);
    EXPECT_TRUE(record.detail->starts_with(
        "Service core rejected: core digest mismatch; Sidecar fallback failed"));
}

TEST_F(ManagerTest, ContinuationRollsBackWhenTheProxyStepFails) {
    ConfigSide side;
    install_config_side(*configuration_, side);
    proxy_->fail_update(true);
    auto r = tw_test::block_on(lifecycle::continue_with_sidecar(manager(), std::nullopt));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chained(), "writing the system proxy failed");
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
    EXPECT_FALSE(run_state().snapshot().sidecar_allowed);
    EXPECT_FALSE(sidecar_pid());
    EXPECT_TRUE(processes_of(core_dir_ / "pelmar-mihomo").empty());
}

TEST_F(ManagerTest, ContinuationReportsACoreThatNeverBecomesReady) {
    ConfigSide side;
    install_config_side(*configuration_, side);
    set_runtime("x-standin-ready-delay-ms: -1\n");
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    auto r = drive(lifecycle::continue_with_sidecar(manager(), std::nullopt));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("Mihomo API did not become ready: the core (PID "))
        << r.error().chained();
    EXPECT_FALSE(run_state().snapshot().sidecar_allowed);
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
}

}  // namespace
}  // namespace manager_test
