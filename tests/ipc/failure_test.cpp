#include <gtest/gtest.h>

#include "cmd/failure.hpp"
#include "core/sysopt/failure.hpp"
#include "ipc/command.hpp"

namespace {

using cmd::CommandFailure;
using cmd::FailedOperation;
using core::sysopt::SystemProxyFailure;
using Kind = SystemProxyFailure::Kind;
using Json = base::JsonValue;

struct FailureCase {
    CommandFailure failure;
    const char* json;
};
const FailureCase kFailureCases[] = {
    {{std::nullopt, "boom", std::nullopt}, R"({"detail":"boom"})"},
    {{"CORE_RESTART_FAILED", "boom", std::nullopt},
     R"({"code":"CORE_RESTART_FAILED","detail":"boom"})"},
    {{std::nullopt, "", FailedOperation::SystemProxyGuard},
     R"({"detail":"","operation":"systemProxyGuard"})"},
    {{"ZUZUDODU_GUARD_STOPPED", "x", FailedOperation::SystemProxyEnable},
     R"({"code":"ZUZUDODU_GUARD_STOPPED","detail":"x","operation":"systemProxyEnable"})"},
    {{std::nullopt, "q\"\n", FailedOperation::SystemProxyDisable},
     R"({"detail":"q\"\n","operation":"systemProxyDisable"})"},
    {{std::nullopt, "x", FailedOperation::SystemProxyRestore},
     R"({"detail":"x","operation":"systemProxyRestore"})"},
};

std::expected<void, CommandFailure> fail_with_case(int index) {
    return std::unexpected(kFailureCases[index].failure);
}

// The failure as the interface receives it: a command's error answer, written compactly as
// the bridge writes its replies.
std::string answered_text(int index) {
    const auto row = ipc::sync_command<&fail_with_case>("fail_with_case", "index");
    ipc::Invocation inv;
    inv.command = row.name;
    inv.args = Json{{"index", index}};
    const auto answer = row.run_sync({}, inv);
    if (answer) return "answered ok: " + answer->dump();
    return answer.error().dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(CommandFailureJson, AbsentMembersAreLeftOutNeverNull) {
    for (int i = 0; i < static_cast<int>(std::size(kFailureCases)); ++i) {
        const auto& c = kFailureCases[i];
        EXPECT_EQ(answered_text(i), c.json);
        EXPECT_EQ(cmd::command_failure_to_json_value(c.failure), Json::parse(c.json));
    }
}

TEST(CommandFailureBuilders, ChainFormAgainstPlainForm) {
    const base::Error err = base::Error("B", base::Error("C")).context("A");
    EXPECT_EQ(cmd::command_failure_with_code("X", err),
              (CommandFailure{"X", "A: B: C", std::nullopt}));
    EXPECT_EQ(cmd::command_failure_from_error(err, "X"),
              (CommandFailure{"X", "A: B: C", std::nullopt}));
    EXPECT_EQ(cmd::command_failure_with_code_plain("X", err),
              (CommandFailure{"X", "A", std::nullopt}));
    EXPECT_EQ(cmd::command_failure_plain(err), (CommandFailure{std::nullopt, "A", std::nullopt}));
    EXPECT_EQ(
        cmd::command_failure_with_code("PROFILE_OPEN_FAILED", std::string("the file field is null"))
            .detail,
        "the file field is null");
    // No trailing separator on an error without causes.
    EXPECT_EQ(cmd::command_failure_from_error(base::Error("alone"), std::nullopt),
              (CommandFailure{std::nullopt, "alone", std::nullopt}));
}

TEST(CommandFailureFromError, ClassifiedFailureReplacesTheCommandsCode) {
    const base::Error cause("cannot apply system proxy before core readiness");
    const base::Error classified = SystemProxyFailure{Kind::CoreNotReady, {}}.wrap(cause);

    auto f = cmd::command_failure_from_error(classified, "CORE_RESTART_FAILED");
    EXPECT_EQ(f.code, "ZUZUDODU_CORE_NOT_READY");
    EXPECT_EQ(f.detail,
              "the core is not ready, so the system proxy was not enabled: cannot apply system "
              "proxy before core "
              "readiness");
    EXPECT_EQ(f.operation, std::nullopt);

    // Found below outer context too; the detail still begins with the outermost message.
    auto wrapped = cmd::command_failure_from_error(
        SystemProxyFailure{Kind::GuardStopped, "3 failures"}.wrap(cause).context("restart failed"),
        std::nullopt);
    EXPECT_EQ(wrapped.code, "ZUZUDODU_GUARD_STOPPED");
    EXPECT_EQ(wrapped.detail,
              "restart failed: system proxy guard stopped after repeated failures: 3 failures: "
              "cannot apply system "
              "proxy before core readiness");

    // Two classifications: the outer one answers.
    auto twice = SystemProxyFailure{Kind::PrivilegeRequired, {}}.wrap(
        SystemProxyFailure{Kind::SystemCallFailed, {}}.wrap(cause));
    EXPECT_EQ(cmd::command_failure_from_error(twice, "X").code, "ZUZUDODU_PRIVILEGE_REQUIRED");

    // Unclassified, code-less: no code at all.
    EXPECT_EQ(cmd::command_failure_from_error(cause, std::nullopt).code, std::nullopt);
}

TEST(SystemProxyFailure, EachKindHasItsCodeAndMessage) {
    struct Case {
        Kind kind;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {Kind::PrivilegeRequired, "ZUZUDODU_PRIVILEGE_REQUIRED",
         "system proxy write requires elevated privileges"},
        {Kind::DirectFallback, "ZUZUDODU_DIRECT_FALLBACK",
         "system proxy failed and fell back to direct: t"},
        {Kind::SidecarWhileServiceReady, "ZUZUDODU_SIDECAR_WHILE_SERVICE_READY",
         "system proxy write was refused locally while the service was ready"},
        {Kind::GuardStopped, "ZUZUDODU_GUARD_STOPPED",
         "system proxy guard stopped after repeated failures: t"},
        {Kind::CoreNotReady, "ZUZUDODU_CORE_NOT_READY",
         "the core is not ready, so the system proxy was not enabled"},
        {Kind::SystemCallFailed, "ZUZUDODU_SYSTEM_CALL_FAILED",
         "the desktop's proxy settings could not be written"},
    };
    for (const auto& c : cases) {
        const SystemProxyFailure f{c.kind, "t"};
        EXPECT_EQ(f.code(), c.code);
        EXPECT_EQ(f.message(), c.message);
        EXPECT_EQ(cmd::command_failure_from_error(f.wrap(base::Error("e")), "OWN").code, c.code);
    }
}

}  // namespace
