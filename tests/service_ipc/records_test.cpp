#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/nesting.hpp"
#include "service_ipc/records.hpp"
#include "support/deep_values.hpp"

namespace {

using namespace tarnwick_service_ipc;

// Read errors carry the place after the message; the message is what callers match.
void expect_error_starts(const base::Error& e, std::string_view prefix) {
    EXPECT_TRUE(e.message().starts_with(prefix))
        << e.message() << "\n expected to start with: " << prefix;
}

TEST(ProtocolRecords, ReadInBothFormsAndSkipUnknownMembers) {
    auto obj = read_protocol_info(
        R"({"build_version": "2.7.7", "protocol": {"epoch": 2, "revision": 6}, "min_client_revision": 5, "extra": [1, 2]})");
    ASSERT_TRUE(obj) << obj.error().message();
    EXPECT_EQ(*obj, (ProtocolInfo{"2.7.7", {2, 6}, 5}));
    auto arr = read_protocol_info(R"( ["2.7.7", [2, 6], 5] )");
    ASSERT_TRUE(arr) << arr.error().message();
    EXPECT_EQ(*arr, *obj);
}

TEST(ProtocolRecords, RefusalsNameTheMemberOrValue) {
    struct Case {
        const char* json;
        const char* error;
    };
    for (
        auto c : {
            Case{R"({"build_version": "2.7.7", "protocol": {"epoch": 2, "revision": 6}})",
                 "missing field `min_client_revision`"},
            Case{
                R"({"build_version": "x", "protocol": {"epoch": 2, "revision": 70000}, "min_client_revision": 1})",
                "invalid value: integer `70000`, expected u16"},
            Case{
                R"({"build_version": "x", "protocol": {"epoch": -1, "revision": 6}, "min_client_revision": 1})",
                "invalid value: integer `-1`, expected u16"},
            Case{
                R"({"build_version": "x", "protocol": {"epoch": 2, "revision": 6}, "min_client_revision": 6.0})",
                "invalid type: floating point `6.0`, expected u16"},
            Case{
                R"({"build_version": "x", "build_version": "y", "protocol": [2, 6], "min_client_revision": 1})",
                "duplicate field `build_version`"},
            Case{R"(["2.7.7", [2, 6]])",
                 "invalid length 2, expected struct ProtocolInfo with 3 elements"},
            Case{R"(["2.7.7", [2], 6])",
                 "invalid length 1, expected struct ProtocolVersion with 2 elements"},
            Case{R"("2.7.7")", "invalid type: string \"2.7.7\", expected struct ProtocolInfo"},
        }) {
        auto r = read_protocol_info(c.json);
        ASSERT_FALSE(r) << c.json;
        expect_error_starts(r.error(), c.error);
    }
    EXPECT_TRUE(read_protocol_info(
        R"({"build_version": "x", "protocol": [2, 6], "min_client_revision": 65535})"));
    EXPECT_FALSE(read_protocol_info(
        R"({"build_version": "x", "protocol": [2, 6], "min_client_revision": 65536})"));
}

TEST(ProtocolRecords, ClientCompatibilityRule) {
    EXPECT_TRUE(protocol_accepts_client({"2.7.7", {2, 6}, 5}));
    EXPECT_TRUE(protocol_accepts_client({"2.7.7", {2, 5}, 6}));
    EXPECT_FALSE(protocol_accepts_client({"2.7.7", {2, 4}, 5}));
    EXPECT_FALSE(protocol_accepts_client({"2.7.7", {2, 6}, 7}));
    EXPECT_FALSE(protocol_accepts_client({"2.7.7", {3, 6}, 5}));
}

constexpr const char* kFullSnapshot =
    R"({"is_active": true, "active_generation": 4, "service_state": "Running", "core_pid": 77,
        "core_started_at": 10, "last_core_exit_reason": "crash", "restart_count": 2,
        "last_recovery_at": 11, "desired_core_should_be_running": true, "desired_generation": 4,
        "desired_updated_at": 12})";

TEST(StatusSnapshot, OptionalMembersMayBeLeftOut) {
    auto full = read_status_snapshot(kFullSnapshot);
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->core_pid, 77u);
    EXPECT_EQ(full->last_core_exit_reason, "crash");
    auto sparse = read_status_snapshot(
        R"({"is_active": false, "service_state": {"RecoveringCore": null}, "restart_count": 0,
            "desired_core_should_be_running": false, "desired_generation": 0, "desired_updated_at": 0})");
    ASSERT_TRUE(sparse) << sparse.error().message();
    EXPECT_EQ(sparse->service_state, ServiceState::RecoveringCore);
    EXPECT_FALSE(sparse->core_pid || sparse->core_started_at || sparse->last_core_exit_reason ||
                 sparse->last_recovery_at || sparse->active_generation);
}

TEST(StatusSnapshot, Refusals) {
    nlohmann::json j = nlohmann::json::parse(kFullSnapshot);
    j.erase("restart_count");
    auto missing = read_status_snapshot(j.dump());
    ASSERT_FALSE(missing);
    expect_error_starts(missing.error(), "missing field `restart_count`");

    j = nlohmann::json::parse(kFullSnapshot);
    j["service_state"] = "running";
    auto lower = read_status_snapshot(j.dump());
    ASSERT_FALSE(lower);
    expect_error_starts(
        lower.error(),
        "unknown variant `running`, expected one of `Starting`, `Running`, `RecoveringCore`, "
        "`RecoveringIpc`, `Fatal`");

    auto short_array = read_status_snapshot("[true, null, \"Running\"]");
    ASSERT_FALSE(short_array);
    expect_error_starts(short_array.error(),
                        "invalid length 3, expected struct ServiceStatusSnapshot with 11 elements");
}

TEST(Installation, ReadsAnyOrderArraysAndUnknownKeys) {
    auto s = read_installation_status(
        R"({"core_busy": false, "extra": {"deep": [1, {"x": null}]}, "cores": [
              {"availability": {"reason": "unsigned", "state": "rejected"}, "name": "a"},
              {"name": "b", "availability": {"state": "missing", "reason": "ignored"}},
              ["c", ["ready"]], {"name": "d", "availability": {"state": "digest_mismatch"}}],
            "protocol": {"min_client_revision": 6, "build_version": "2.7.7", "protocol": {"revision": 6, "epoch": 2}},
            "service_sha256": ""})");
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_EQ(s->cores.size(), 4u);
    EXPECT_EQ(s->cores[0].availability,
              (CoreAvailability{CoreAvailability::State::Rejected, "unsigned"}));
    EXPECT_EQ(s->cores[1].availability.state, CoreAvailability::State::Missing);
    EXPECT_EQ(s->cores[2].availability.state, CoreAvailability::State::Ready);
    EXPECT_EQ(s->cores[3].availability.state, CoreAvailability::State::DigestMismatch);

    auto arr = read_installation_status(R"(["abc", ["2.7.7", [2, 6], 6], [], false])");
    ASSERT_TRUE(arr) << arr.error().message();
    EXPECT_EQ(arr->service_sha256, "abc");
    EXPECT_TRUE(arr->cores.empty());
}

TEST(Installation, Refusals) {
    constexpr const char* proto =
        R"({"build_version": "2.7.7", "protocol": [2, 6], "min_client_revision": 6})";
    auto status = [&](std::string rest) {
        return fmt::format(R"({{"service_sha256": "", "protocol": {}, {}}})", proto, rest);
    };
    struct Case {
        std::string json;
        const char* error;
    };
    for (
        const auto& c : {
            Case{status(R"("cores": [])"), "missing field `core_busy`"},
            Case{status(R"("cores": [], "cores": [], "core_busy": true)"),
                 "duplicate field `cores`"},
            Case{status(R"("cores": [], "core_busy": 0)"),
                 "invalid type: integer `0`, expected a boolean"},
            Case{status(R"("cores": [], "core_busy": null)"),
                 "invalid type: null, expected a boolean"},
            Case{
                status(
                    R"("cores": [{"name": "a", "availability": {"state": "rejected"}}], "core_busy": true)"),
                "missing field `reason`"},
            Case{
                status(
                    R"("cores": [{"name": "a", "availability": {"state": "Ready"}}], "core_busy": true)"),
                "unknown variant `Ready`, expected one of `ready`, `missing`, `rejected`, "
                "`digest_mismatch`"},
            Case{
                status(
                    R"("cores": [{"name": "a", "availability": {"reason": "x"}}], "core_busy": true)"),
                "missing field `state`"},
            Case{
                status(R"("cores": [{"name": "a", "availability": "ready"}], "core_busy": true)"),
                "invalid type: string \"ready\", expected internally tagged enum CoreAvailability"},
        }) {
        auto r = read_installation_status(c.json);
        ASSERT_FALSE(r) << c.json;
        expect_error_starts(r.error(), c.error);
    }
}

TEST(Installation, VerificationErrorMessageListsCoresNotReady) {
    auto e = read_installation_verification_error(
        R"({"other": 1, "status": ["", ["2.7.7", [2, 6], 6], [
              ["a", ["ready"]], ["b", ["missing"]], ["c", ["rejected", "unsigned"]], ["d", ["digest_mismatch"]]], false]})");
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->message(),
              "installation finished without satisfying the requested service and cores; b: "
              "missing; c: rejected: "
              "unsigned; d: digest mismatch");
    auto missing = read_installation_verification_error(R"({"state": 1})");
    ASSERT_FALSE(missing);
    expect_error_starts(missing.error(), "missing field `status`");
}

TEST(StartAndProxy, TaggedChoicesAndGenerations) {
    auto fb = read_proxy_outcome(R"({"message": "no route", "status": "direct_fallback"})");
    ASSERT_TRUE(fb);
    EXPECT_EQ(*fb, (ProxyApplyOutcome{ProxyApplyOutcome::Status::DirectFallback, "no route"}));
    auto nr = read_proxy_outcome(R"({"status": "not_requested", "message": "x"})");
    ASSERT_TRUE(nr);
    EXPECT_EQ(nr->status, ProxyApplyOutcome::Status::NotRequested);
    EXPECT_TRUE(read_proxy_outcome(R"(["direct_fallback", "m"])"));

    auto start = read_start_result(
        R"({"session": {"generation": 18446744073709551615}, "x": 1, "proxy_outcome": {"status": "applied"}})");
    ASSERT_TRUE(start) << start.error().message();
    EXPECT_EQ(start->session.generation, UINT64_MAX);

    struct Case {
        const char* json;
        const char* error;
    };
    for (auto c : {
             Case{R"({"status": "Applied"})", "unknown variant `Applied`"},
             Case{R"({"status": "direct_fallback"})", "missing field `message`"},
             Case{R"({"session": {"generation": 1}})", "missing field `proxy_outcome`"},
             Case{R"({"session": {"generation": -1}, "proxy_outcome": {"status": "applied"}})",
                  "invalid value: integer `-1`"},
             Case{R"({"session": {"generation": 1.5}, "proxy_outcome": {"status": "applied"}})",
                  "invalid type: floating point"},
         }) {
        base::Error e = std::string_view(c.json).starts_with(R"({"status")")
                            ? read_proxy_outcome(c.json).error()
                            : read_start_result(c.json).error();
        expect_error_starts(e, c.error);
    }
}

TEST(RuntimeFilesAndStaging, ReadsAndRefusals) {
    auto absent = read_runtime_file_outcome(R"({"outcome": "absent", "hex": 5})");
    ASSERT_TRUE(absent);
    EXPECT_TRUE(absent->absent);
    for (const char* no_mtime : {R"({"outcome": "chunk", "hex": "", "len": 3})",
                                 R"({"outcome": "chunk", "hex": "", "len": 3, "mtime_ns": null})",
                                 R"(["chunk", "", 3, null])"}) {
        auto c = read_runtime_file_outcome(no_mtime);
        ASSERT_TRUE(c) << no_mtime << ": " << c.error().message();
        EXPECT_FALSE(c->absent);
        EXPECT_EQ(c->len, 3u);
        EXPECT_FALSE(c->mtime_ns);
    }
    auto staged =
        read_stage_runtime_outcome(R"({"config_path": "/x/config.yaml", "outcome": "staged"})");
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->config_path, "/x/config.yaml");
    auto unwritable = read_stage_runtime_outcome(
        R"({"outcome": "restart_required", "reason": {"reason": "runtime_unwritable", "detail": "EROFS"}})");
    ASSERT_TRUE(unwritable);
    EXPECT_EQ(unwritable->reason,
              (StageRejection{StageRejection::Reason::RuntimeUnwritable, "EROFS"}));

    struct Case {
        bool staging;
        const char* json;
        const char* error;
    };
    for (auto c : {
             Case{false, R"({"outcome": "chunk", "hex": "00"})", "missing field `len`"},
             Case{false, R"(["chunk", "00", 1])", "invalid length 2, expected"},
             Case{false, R"({"outcome": "chunk", "hex": "00", "len": "1"})",
                  "invalid type: string \"1\", expected u64"},
             Case{true,
                  R"({"outcome": "restart_required", "reason": {"reason": "runtime_unwritable"}})",
                  "missing field `detail`"},
             Case{true, R"({"outcome": "restart_required", "reason": "core_restarted"})",
                  "invalid type: string \"core_restarted\", expected internally tagged enum "
                  "StageRejection"},
             Case{true, R"({"outcome": "staged"})", "missing field `config_path`"},
         }) {
        base::Error e = c.staging ? read_stage_runtime_outcome(c.json).error()
                                  : read_runtime_file_outcome(c.json).error();
        expect_error_starts(e, c.error);
    }
}

TEST(Envelope, ObjectAndArrayFormsAndTheirRefusals) {
    auto ok = read_response_status(R"({"code": 0, "message": "ok", "extra": {"a": 1}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->code, 0);
    EXPECT_FALSE(ok->data);
    auto arr = read_response_protocol(R"([7, "refused", null])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->code, 7);
    EXPECT_EQ(arr->message, "refused");
    auto with =
        read_response_protocol(R"({"data": ["2.7.7", [2, 6], 6], "message": "", "code": 65535})");
    ASSERT_TRUE(with);
    EXPECT_EQ(with->data->build_version, "2.7.7");

    struct Case {
        const char* json;
        const char* error;
    };
    for (auto c : {
             Case{R"({"code": 65536, "message": ""})",
                  "invalid value: integer `65536`, expected u16"},
             Case{R"({"code": -1, "message": ""})", "invalid value: integer `-1`, expected u16"},
             Case{R"({"code": 0})", "missing field `message` at line 1 column 11"},
             Case{R"({"code": 0, "message": "", "code": 1})", "duplicate field `code`"},
             Case{R"({"code": 0, "message": ""} x)", "trailing characters at line 1 column 28"},
             Case{R"({"code": 0, "message": "")",
                  "EOF while parsing an object at line 1 column 25"},
             Case{R"([0, "m"])", "invalid length 2, expected struct Response with 3 elements"},
         }) {
        auto r = read_response_empty(c.json);
        ASSERT_FALSE(r) << c.json;
        expect_error_starts(r.error(), c.error);
    }
    // "data" must still be well-formed even when nothing reads it.
    EXPECT_FALSE(read_response_empty(R"({"code": 0, "message": "", "data": [1,]})"));
    // A reply nested past the limit is refused where the limit is met, however deep it goes.
    for (const tw_test::DeepShape& shape : tw_test::kDeepShapes) {
        SCOPED_TRACE(shape.name);
        const auto reply = [&](std::size_t levels) {
            return R"({"code": 0, "message": "", "data": )" + shape.text(levels) + "}";
        };
        EXPECT_TRUE(read_response_empty(reply(base::kMaxNesting - 1)));
        for (std::size_t levels : {base::kMaxNesting, std::size_t{100000}}) {
            auto r = read_response_empty(reply(levels));
            ASSERT_FALSE(r);
            expect_error_starts(r.error(), "recursion limit exceeded at line 1 column ");
        }
    }
}

TEST(RequestBodies, SortedMembersNullsAndLeftOutSession) {
    OwnerCredentials creds{"/home/ünï/.local/share/app", "S-1-22-1-1000", std::string(64, 'a')};
    auto status = write_owner_bound_request(creds, std::nullopt, std::monostate{});
    EXPECT_EQ(
        status,
        R"({"credentials":{"app_data_dir":"/home/ünï/.local/share/app","identity":{"Windows":{"sid":"S-1-22-1-1000"}},"token":")" +
            std::string(64, 'a') + R"("}})");

    StartRuruvRequest start{RuntimeSpec{"mode: rule\n", {}, {}, "/opt/app/pelmar-mihomo"}, "ab",
                            std::nullopt};
    auto s = nlohmann::json::parse(write_owner_bound_request(creds, std::nullopt, start));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_TRUE(s["payload"]["macos_proxy"].is_null());
    EXPECT_EQ(s["payload"]["runtime"]["assets"], nlohmann::json::array());
    EXPECT_EQ(s["payload"]["runtime"]["remote_providers"], nlohmann::json::array());

    OwnerSession session{9, "tok"};
    EXPECT_EQ(
        write_owner_bound_request({"/a", "S", std::nullopt}, session,
                                  SystemProxyMode{SystemProxyDisabled{}}),
        R"({"credentials":{"app_data_dir":"/a","identity":{"Windows":{"sid":"S"}},"token":null},"payload":"disabled","session":{"generation":9,"token":"tok"}})");
    EXPECT_EQ(nlohmann::json::parse(write_owner_bound_request(
                  {"/a", "S", std::nullopt}, session,
                  SystemProxyMode{SystemProxyGlobal{"127.0.0.1", 7897, "localhost"}}))["payload"]
                  .dump(),
              R"({"global":{"bypass":"localhost","host":"127.0.0.1","port":7897}})");
    EXPECT_EQ(nlohmann::json::parse(write_owner_bound_request({"/a", "S", std::nullopt}, session,
                                                              LogWriterConfig{}))["payload"]
                  .dump(),
              R"({"directory":"","max_log_files":8,"max_log_size":131072})");
    EXPECT_EQ(write_expected_cores({}), "[]");
    EXPECT_EQ(write_expected_cores({{"pelmar-mihomo", std::nullopt}}),
              R"([{"name":"pelmar-mihomo","sha256":null}])");
}

TEST(RequestBodies, SessionTokensAreFreshHex) {
    auto a = new_session_token();
    auto b = new_session_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
