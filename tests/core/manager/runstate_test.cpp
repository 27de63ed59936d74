#include <gtest/gtest.h>

#include "core/runstate/state.hpp"
#include "support/neighbours.hpp"

namespace {

using namespace core::runstate;
using core::manager::RunningMode;

class RunStateTest : public ::testing::Test {
  protected:
    nlohmann::ordered_json view() const { return to_view(snapshot()); }

    tw_test::RecordingPublisher publisher;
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
    update_service_state({ServiceHealthKind::Unknown, {}});
    EXPECT_TRUE(views().empty());
    EXPECT_EQ(service->sequence(), 1u);  // counted even without a change

    set_pending_action(PendingAction::Install);
    ASSERT_EQ(views().size(), 1u);
    update_service_state(
        {ServiceHealthKind::Unknown, {}});  // same health clears the pending action
    ASSERT_EQ(views().size(), 2u);
    EXPECT_TRUE(views().back()["pendingAction"].is_null());

    update_service_state({ServiceHealthKind::Unavailable, "a"});
    update_service_state({ServiceHealthKind::Unavailable, "a"});
    EXPECT_EQ(views().size(), 3u);
    update_service_state({ServiceHealthKind::Unavailable, "b"});
    EXPECT_EQ(views().size(), 4u);
    EXPECT_EQ(views().back()["serviceUnavailableReason"], "b");
    EXPECT_EQ(publisher.tun_checks(), 4);
}

TEST_F(RunStateTest, ServiceOperationIsSingleFlightAndHidesTheService) {
    update_service_state({ServiceHealthKind::Ready, {}});
    EXPECT_EQ(view()["serviceUsable"], true);
    {
        auto guard = begin_service_operation();
        ASSERT_TRUE(guard.has_value());
        auto second = begin_service_operation();
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().message(), "service operation already running");
        auto v = view();
        EXPECT_EQ(v["serviceUsable"], false);
        EXPECT_EQ(v["tunCapable"], v["isAdmin"]);
        EXPECT_EQ(v["serviceNeedsAttention"], false);
        EXPECT_FALSE(allow_sidecar().has_value());
        EXPECT_FALSE(require_install_if_missing().has_value());
    }
    EXPECT_EQ(views().back()["opInFlight"], false);
    EXPECT_TRUE(begin_service_operation().has_value());
}

TEST_F(RunStateTest, AttentionFollowsPermissionAndHealth) {
    update_service_state({ServiceHealthKind::VersionMismatch, {}});
    EXPECT_EQ(view()["serviceNeedsAttention"], true);
    ASSERT_TRUE(allow_sidecar().has_value());
    EXPECT_EQ(view()["serviceNeedsAttention"], false);
    update_service_state(
        {ServiceHealthKind::VersionMismatch, {}});  // a report withdraws the permission
    EXPECT_EQ(view()["serviceNeedsAttention"], true);

    update_service_state({ServiceHealthKind::NotInstalled, {}});
    EXPECT_EQ(view()["serviceNeedsAttention"], false);
    const auto before = views().size();
    ASSERT_TRUE(require_install_if_missing().has_value());
    EXPECT_EQ(view()["pendingAction"], "install");
    EXPECT_EQ(view()["serviceNeedsAttention"], true);
    ASSERT_TRUE(require_install_if_missing().has_value());  // publishes although nothing changed
    EXPECT_EQ(views().size(), before + 2);
    ASSERT_TRUE(allow_sidecar().has_value());
    EXPECT_TRUE(view()["pendingAction"].is_null());
}

TEST_F(RunStateTest, SidecarCannotBeAllowedFromReadyOrTwice) {
    update_service_state({ServiceHealthKind::Ready, {}});
    auto r = allow_sidecar();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "sidecar cannot be allowed from service state StoredService { health: Ready, "
              "pending: None, "
              "sidecar_allowed: false }");
    update_service_state({ServiceHealthKind::Unavailable, "down"});
    ASSERT_TRUE(allow_sidecar().has_value());
    EXPECT_EQ(allow_sidecar().error().message(),
              "sidecar cannot be allowed from service state StoredService { health: "
              "Unavailable(\"down\"), pending: "
              "None, sidecar_allowed: true }");
    EXPECT_TRUE(clear_sidecar_allowed());
    EXPECT_FALSE(clear_sidecar_allowed());
}

TEST_F(RunStateTest, ModeStoresAlwaysPublishAndMoveTheRunningFlag) {
    store_running_mode(RunningMode::Sidecar);
    store_running_mode(RunningMode::Sidecar);
    EXPECT_EQ(publisher.modes(), (std::vector<std::string>{"Sidecar", "Sidecar"}));
    EXPECT_TRUE(core_running());
    store_running_mode(RunningMode::NotRunning);
    EXPECT_FALSE(core_running());
}

TEST_F(RunStateTest, DecisionStatePrefersPendingThenPermissionThenHealth) {
    update_service_state({ServiceHealthKind::Ready, {}});
    EXPECT_EQ(debug_text(read_service_state()), "Ready");
    set_pending_action(PendingAction::Uninstall);
    EXPECT_EQ(debug_text(read_service_state()), "UninstallRequired");
    apply_service_event({ServiceReadinessKind::SidecarAllowed, {}});
    EXPECT_EQ(debug_text(read_service_state()), "SidecarAllowed");
    apply_service_event({ServiceReadinessKind::Unavailable, "gone"});
    EXPECT_EQ(debug_text(read_service_state()), "Unavailable(\"gone\")");
    // The fallback step refuses while an action is pending.
    set_pending_action(PendingAction::Reinstall);
    auto r = record_fallback("why");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "cannot fall back while a service operation is pending");
    EXPECT_EQ(debug_text(read_service_state()), "ReinstallRequired");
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
