#include <gtest/gtest.h>

#include "core/runstate/state.hpp"
#include "support/neighbours.hpp"

namespace {

using namespace core::runstate;
using core::manager::RunningMode;

class RunStateTest : public ::testing::Test {
  protected:
    nlohmann::ordered_json view() const { return to_view(state.snapshot()); }

    tw_test::RecordingPublisher publisher;
    core::runstate::RunState& state = publisher.state;
    std::vector<nlohmann::ordered_json> views() const { return publisher.views(); }
};

TEST_F(RunStateTest, FreshStoreView) {
    EXPECT_EQ(
        view().dump(),
        R"({"mode":"NotRunning","service":"unknown","serviceUnavailableReason":null,"pendingAction":null,)"
        R"("sidecarAllowed":false,"isAdmin":false,"opInFlight":false,"serviceUsable":false,"tunCapable":false,)"
        R"("serviceNeedsAttention":false})");
}

TEST_F(RunStateTest, HealthReportsPublishOnlyWhenSomethingChanges) {
    state.update_service_state({ServiceHealthKind::Unknown, {}});
    EXPECT_TRUE(views().empty());
    EXPECT_EQ(state.sequence(), 1u);  // counted even without a change

    state.set_pending_action(PendingAction::Install);
    ASSERT_EQ(views().size(), 1u);
    state.update_service_state(
        {ServiceHealthKind::Unknown, {}});  // same health clears the pending action
    ASSERT_EQ(views().size(), 2u);
    EXPECT_TRUE(views().back()["pendingAction"].is_null());

    state.update_service_state({ServiceHealthKind::Unavailable, "a"});
    state.update_service_state({ServiceHealthKind::Unavailable, "a"});
    EXPECT_EQ(views().size(), 3u);
    state.update_service_state({ServiceHealthKind::Unavailable, "b"});
    EXPECT_EQ(views().size(), 4u);
    EXPECT_EQ(views().back()["serviceUnavailableReason"], "b");
    EXPECT_EQ(publisher.tun_checks(), 4);
}

TEST_F(RunStateTest, ServiceOperationIsSingleFlightAndHidesTheService) {
    state.update_service_state({ServiceHealthKind::Ready, {}});
    EXPECT_EQ(view()["serviceUsable"], true);
    {
        auto guard = state.begin_service_operation();
        ASSERT_TRUE(guard.has_value());
        auto second = state.begin_service_operation();
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().message(), "service operation already running");
        auto v = view();
        EXPECT_EQ(v["serviceUsable"], false);
        EXPECT_EQ(v["tunCapable"], v["isAdmin"]);
        EXPECT_EQ(v["serviceNeedsAttention"], false);
        EXPECT_FALSE(state.allow_sidecar().has_value());
        EXPECT_FALSE(state.require_install_if_missing().has_value());
    }
    EXPECT_EQ(views().back()["opInFlight"], false);
    EXPECT_TRUE(state.begin_service_operation().has_value());
}

TEST_F(RunStateTest, AttentionFollowsPermissionAndHealth) {
    state.update_service_state({ServiceHealthKind::VersionMismatch, {}});
    EXPECT_EQ(view()["serviceNeedsAttention"], true);
    ASSERT_TRUE(state.allow_sidecar().has_value());
    EXPECT_EQ(view()["serviceNeedsAttention"], false);
    state.update_service_state(
        {ServiceHealthKind::VersionMismatch, {}});  // a report withdraws the permission
    EXPECT_EQ(view()["serviceNeedsAttention"], true);

    state.update_service_state({ServiceHealthKind::NotInstalled, {}});
    EXPECT_EQ(view()["serviceNeedsAttention"], false);
    const auto before = views().size();
    ASSERT_TRUE(state.require_install_if_missing().has_value());
    EXPECT_EQ(view()["pendingAction"], "install");
    EXPECT_EQ(view()["serviceNeedsAttention"], true);
    ASSERT_TRUE(
        state.require_install_if_missing().has_value());  // publishes although nothing changed
    EXPECT_EQ(views().size(), before + 2);
    ASSERT_TRUE(state.allow_sidecar().has_value());
    EXPECT_TRUE(view()["pendingAction"].is_null());
}

TEST_F(RunStateTest, SidecarCannotBeAllowedFromReadyOrTwice) {
    state.update_service_state({ServiceHealthKind::Ready, {}});
    auto r = state.allow_sidecar();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "sidecar cannot be allowed from service state StoredService { health: Ready, "
              "pending: None, "
              "sidecar_allowed: false }");
    state.update_service_state({ServiceHealthKind::Unavailable, "down"});
    ASSERT_TRUE(state.allow_sidecar().has_value());
    EXPECT_EQ(state.allow_sidecar().error().message(),
              "sidecar cannot be allowed from service state StoredService { health: "
              "Unavailable(\"down\"), pending: "
              "None, sidecar_allowed: true }");
    EXPECT_TRUE(state.clear_sidecar_allowed());
    EXPECT_FALSE(state.clear_sidecar_allowed());
}

TEST_F(RunStateTest, ModeStoresAlwaysPublishAndMoveTheRunningFlag) {
    state.store_running_mode(RunningMode::Sidecar);
    state.store_running_mode(RunningMode::Sidecar);
    EXPECT_EQ(publisher.modes(), (std::vector<std::string>{"Sidecar", "Sidecar"}));
    EXPECT_TRUE(state.core_running());
    state.store_running_mode(RunningMode::NotRunning);
    EXPECT_FALSE(state.core_running());
}

TEST_F(RunStateTest, DecisionStatePrefersPendingThenPermissionThenHealth) {
    state.update_service_state({ServiceHealthKind::Ready, {}});
    EXPECT_EQ(debug_text(state.read_service_state()), "Ready");
    state.set_pending_action(PendingAction::Uninstall);
    EXPECT_EQ(debug_text(state.read_service_state()), "UninstallRequired");
    state.apply_service_event({ServiceReadinessKind::SidecarAllowed, {}});
    EXPECT_EQ(debug_text(state.read_service_state()), "SidecarAllowed");
    state.apply_service_event({ServiceReadinessKind::Unavailable, "gone"});
    EXPECT_EQ(debug_text(state.read_service_state()), "Unavailable(\"gone\")");
    // The fallback step refuses while an action is pending.
    state.set_pending_action(PendingAction::Reinstall);
    auto r = state.record_fallback("why");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "cannot fall back while a service operation is pending");
    EXPECT_EQ(debug_text(state.read_service_state()), "ReinstallRequired");
}

// The texts the run state's log lines and errors carry.
TEST(RunStateTexts, ReadinessAndHealthPrintTheirVariantAndAQuotedReason) {
    using K = ServiceReadinessKind;
    const std::pair<ServiceReadiness, std::string> readiness[] = {
        {{K::Checking, {}}, "Checking"},
        {{K::NeedsReinstall, {}}, "NeedsReinstall"},
        {{K::ForceReinstallRequired, {}}, "ForceReinstallRequired"},
        {{K::Unavailable, {}}, R"(Unavailable(""))"},
        {{K::Unavailable, "C:\\core \"x\"\n"}, R"(Unavailable("C:\\core \"x\"\n"))"},
        {{K::Unavailable, std::string("a\0b", 3)}, R"(Unavailable("a\0b"))"},
    };
    for (const auto& [r, text] : readiness) EXPECT_EQ(debug_text(r), text);
    EXPECT_EQ(debug_text(ServiceHealth{ServiceHealthKind::Unavailable, {}}), R"(Unavailable(""))");
    EXPECT_EQ(debug_text(ServiceHealth{ServiceHealthKind::VersionMismatch, {}}), "VersionMismatch");
    EXPECT_EQ(
        debug_text(StoredService{{ServiceHealthKind::Ready, {}}, PendingAction::Reinstall, false}),
        "StoredService { health: Ready, pending: Some(Reinstall), sidecar_allowed: false }");
}

}  // namespace
