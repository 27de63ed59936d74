#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>

#include "service_ipc/client.hpp"
#include "service_ipc/protocol.hpp"
#include "standin.hpp"
#include "support/async.hpp"

namespace {

using namespace tarnwick_service_ipc;
using nlohmann::json;
using standin::block_on;
namespace fs = std::filesystem;

// The headers of one recorded request, in the order they arrived.
std::vector<std::pair<std::string, std::string>> headers_of(const json& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : request["headers"])
        out.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    return out;
}

std::optional<std::string> header(const json& request, std::string_view name) {
    for (const auto& [n, v] : headers_of(request))
        if (n == name) return v;
    return std::nullopt;
}

int count_header(const json& request, std::string_view name) {
    int n = 0;
    for (const auto& h : headers_of(request)) n += h.first == name;
    return n;
}

std::vector<json> requests_to(standin::Service& svc, const std::string& path) {
    std::vector<json> out;
    for (const auto& r : svc.requests())
        if (r["path"] == path) out.push_back(r);
    return out;
}

class ClientTest : public ::testing::Test {
  protected:
    standin::Sandbox box;
    standin::Service svc{box, {"--chunk-size", "16"}};
};

TEST_F(ClientTest, VersionProbeCarriesThePeerProofButNoProtocolHeader) {
    auto r = block_on(client::get_version(box.places()));
    ASSERT_TRUE(r) << r.error().chained();
    EXPECT_EQ(r->code, 0);
    ASSERT_TRUE(r->data);
    EXPECT_EQ(*r->data, (ProtocolInfo{"2.7.7", {2, 6}, 6}));

    auto all = svc.requests();
    ASSERT_EQ(all.size(), 2u);
    for (const auto& req : all) {
        EXPECT_EQ(req["method"], "GET");
        EXPECT_EQ(header(req, "X-IPC-Magic"), std::string(kPeerProof));
        EXPECT_EQ(count_header(req, "X-Tarnwick-Service-Protocol"), 0);
        EXPECT_EQ(req["body"], "");
    }
    EXPECT_EQ(all[0]["path"], "/magic");
    EXPECT_EQ(all[1]["path"], "/version");

    svc.control("POST", "/__standin/version", nullptr);
    auto none = block_on(client::get_version(box.places()));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->data);
}

TEST_F(ClientTest, InstallationInspectionRequestAndVerdicts) {
    auto r = block_on(client::inspect_installation(
        box.places(), {{"pelmar-mihomo", std::nullopt}, {"pelmar-mihomo-alpha", std::nullopt}}));
    ASSERT_TRUE(r) << r.error().chained();
    ASSERT_EQ(r->cores.size(), 2u);
    EXPECT_EQ(r->cores[0].availability.state, CoreAvailability::State::Ready);
    EXPECT_EQ(r->cores[1].availability.state, CoreAvailability::State::Missing);
    EXPECT_FALSE(r->core_busy);
    EXPECT_EQ(r->service_sha256.size(), 64u);

    auto req = requests_to(svc, "/installation").at(0);
    EXPECT_EQ(req["method"], "GET");
    auto h = headers_of(req);
    std::vector<std::string> ours;
    for (const auto& [n, v] : h)
        if (n.starts_with("X-")) ours.push_back(n + "=" + (n == "X-IPC-Magic" ? "proof" : v));
    EXPECT_EQ(ours, (std::vector<std::string>{"X-Tarnwick-Service-Protocol=2.6",
                                              "X-IPC-Magic=proof", "X-Service-Digest=false"}));
    EXPECT_EQ(header(req, "X-IPC-Magic"), std::string(kPeerProof));
    EXPECT_EQ(header(req, "Content-Type"), "application/json");
    EXPECT_EQ(
        json::parse(req["body"].get<std::string>()),
        json::parse(
            R"([{"name":"pelmar-mihomo","sha256":null},{"name":"pelmar-mihomo-alpha","sha256":null}])"));

    auto empty = block_on(client::inspect_installation(box.places(), {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->cores.empty());
    EXPECT_EQ(requests_to(svc, "/installation").at(1)["body"], "[]");
}

TEST_F(ClientTest, InstallationEnvelopeIsJudged) {
    svc.behave("/installation", {{"mode", "refuse"}, {"code", 3}, {"message", "busy installing"}});
    auto refused = block_on(client::inspect_installation(box.places(), {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chained(), "installation inspection rejected: busy installing (3)");

    svc.behave("/installation", {{"mode", "raw"}, {"body", R"({"code": 0, "message": "ok"})"}});
    auto omitted = block_on(client::inspect_installation(box.places(), {}));
    ASSERT_FALSE(omitted);
    EXPECT_EQ(omitted.error().chained(), "service omitted installation status");
}

// What went over the wire: every owner-bound route carries the proof, the protocol header
// once, the credentials, and the session exactly where the route needs one.
void expect_owner_bound_requests(standin::Service& svc, const OwnerCredentials& creds,
                                 const std::string& token) {
    struct Expect {
        const char* path;
        const char* method;
        bool session;
        bool payload;
    };
    for (auto e :
         {Expect{"/status", "GET", false, false}, Expect{"/ruruv/logs", "GET", false, false},
          Expect{"/ruruv/log-snapshot", "GET", false, false},
          Expect{"/ruruv/start", "POST", false, true},
          Expect{"/ruruv/stage-runtime", "PUT", true, true},
          Expect{"/ruruv/runtime-file", "GET", true, true},
          Expect{"/system-proxy", "PUT", true, true}, Expect{"/writer", "PUT", true, true},
          Expect{"/ruruv/stop", "DELETE", true, false}}) {
        auto reqs = requests_to(svc, e.path);
        ASSERT_FALSE(reqs.empty()) << e.path;
        const auto& req = reqs.front();
        EXPECT_EQ(req["method"], e.method) << e.path;
        EXPECT_EQ(count_header(req, "X-Tarnwick-Service-Protocol"), 1) << e.path;
        EXPECT_EQ(header(req, "X-Tarnwick-Service-Protocol"), "2.6");
        EXPECT_EQ(header(req, "X-IPC-Magic"), std::string(kPeerProof)) << e.path;
        auto body = json::parse(req["body"].get<std::string>());
        EXPECT_EQ(body["credentials"]["identity"]["Windows"]["sid"], creds.sid);
        EXPECT_EQ(body.contains("session"), e.session) << e.path;
        EXPECT_EQ(body.contains("payload"), e.payload) << e.path;
    }
    auto start_body =
        json::parse(requests_to(svc, "/ruruv/start").front()["body"].get<std::string>());
    EXPECT_TRUE(start_body["payload"]["macos_proxy"].is_null());
    EXPECT_EQ(start_body["payload"]["proposed_session_token"], token);
    auto file_body =
        json::parse(requests_to(svc, "/ruruv/runtime-file").at(1)["body"].get<std::string>());
    EXPECT_EQ(file_body["payload"], json::parse(R"({"destination":"config.yaml","offset":16})"));
}

TEST_F(ClientTest, OwnerBoundRoutesThroughACoreSession) {
    auto creds = box.credentials();
    auto status = block_on(client::get_status(box.places(), creds));
    ASSERT_TRUE(status) << status.error().chained();
    EXPECT_EQ(status->code, 0);
    ASSERT_TRUE(status->data);
    EXPECT_FALSE(status->data->is_active);

    std::string token = new_session_token();
    RuntimeSpec runtime{"mixed-port: 7897\nmode: rule\n", {}, {}, box.core_path()};
    auto started = block_on(
        client::start_ruruv(box.places(), creds, StartRuruvRequest{runtime, token, std::nullopt}));
    ASSERT_TRUE(started) << started.error().chained();
    ASSERT_EQ(started->code, 0) << started->message;
    ASSERT_TRUE(started->data);
    EXPECT_EQ(started->data->proxy_outcome.status, ProxyApplyOutcome::Status::NotRequested);
    OwnerSession session{started->data->session.generation, token};

    // A real core runs, started with the core's command line and its controller socket.
    auto st = svc.state();
    pid_t core = st["core_pid"].get<pid_t>();
    EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", core)).filename(), "pelmar-mihomo");
    std::string pipe = pipe_socket_path(core_pipe_name(creds.sid), ::getuid());
    std::string dir = st["runtime_dir"];
    auto logs = block_on(client::get_core_logs(box.places(), creds));
    ASSERT_TRUE(logs);
    // The core writes its first line once it listens; poll the service, not the clock.
    tw_test::eventually([&] {
        if (!logs->data || logs->data->size() >= 2) return true;
        logs = block_on(client::get_core_logs(box.places(), creds));
        return false;
    });
    ASSERT_TRUE(logs->data);
    ASSERT_GE(logs->data->size(), 2u);
    EXPECT_EQ(logs->data->at(1),
              fmt::format("core up: -d {} -f {}/config.yaml -ext-ctl-unix {}", dir, dir, pipe));
    EXPECT_TRUE(fs::is_socket(pipe));

    auto snapshot = block_on(client::get_log_snapshot(box.places(), creds));
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->data);
    EXPECT_EQ(snapshot->data->substr(0, 8), "636f7265");  // "core"

    auto active = block_on(client::get_status(box.places(), creds));
    ASSERT_TRUE(active && active->data);
    EXPECT_TRUE(active->data->is_active);
    EXPECT_EQ(active->data->active_generation, session.generation);
    EXPECT_EQ(active->data->core_pid, static_cast<std::uint32_t>(core));

    runtime.yaml = std::string(40, 'x') + "\nmode: global\n";
    auto staged = block_on(client::stage_runtime(box.places(), creds, session, runtime));
    ASSERT_TRUE(staged && staged->code == 0 && staged->data)
        << (staged ? staged->message : staged.error().chained());
    EXPECT_TRUE(staged->data->staged);
    EXPECT_EQ(staged->data->config_path, dir + "/config.yaml");
    auto other_core = runtime;
    other_core.core_path = box.cores() + "/pelmar-mihomo-alpha";
    auto changed = block_on(client::stage_runtime(box.places(), creds, session, other_core));
    ASSERT_TRUE(changed && changed->data);
    EXPECT_EQ(changed->data->reason.reason, StageRejection::Reason::CorePathChanged);

    // Pieces of 16 bytes are put back together.
    auto file = block_on(client::fetch_runtime_file(box.places(), creds, session, "config.yaml"));
    ASSERT_TRUE(file) << file.error().chained();
    ASSERT_TRUE(*file);
    EXPECT_EQ((*file)->bytes, runtime.yaml);
    EXPECT_TRUE((*file)->mtime_ns);
    auto absent =
        block_on(client::fetch_runtime_file(box.places(), creds, session, "Country.mmdb"));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);

    auto proxy = block_on(client::set_system_proxy(
        box.places(), creds, session, SystemProxyGlobal{"127.0.0.1", 7897, "localhost"}));
    ASSERT_TRUE(proxy && proxy->data);
    EXPECT_EQ(proxy->data->status, ProxyApplyOutcome::Status::Applied);
    EXPECT_EQ(svc.state()["system_proxy"],
              json::parse(R"({"global":{"bypass":"localhost","host":"127.0.0.1","port":7897}})"));
    auto writer = block_on(client::set_log_writer(box.places(), creds, session, LogWriterConfig{}));
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->code, 0);

    auto stopped = block_on(client::stop_ruruv(box.places(), creds, session));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->code, 0);
    EXPECT_EQ(::kill(core, 0), -1);  // reaped by the service
    auto again = block_on(client::stop_ruruv(box.places(), creds, session));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, 1002);

    expect_owner_bound_requests(svc, creds, token);
}

TEST_F(ClientTest, OwnerChecksAndSessionCodes) {
    auto creds = box.credentials();
    auto wrong_token = creds;
    wrong_token.token = std::string(64, '0');
    auto r = block_on(client::get_status(box.places(), wrong_token));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 1004);
    EXPECT_EQ(r->message, "owner token does not match");

    auto other_user = creds;
    other_user.sid = uid_identity_text(::getuid() + 1);
    r = block_on(client::get_status(box.places(), other_user));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 1004);

    auto missing_core = block_on(
        client::start_ruruv(box.places(), creds,
                            StartRuruvRequest{RuntimeSpec{"", {}, {}, box.cores() + "/absent"},
                                              new_session_token(), std::nullopt}));
    ASSERT_TRUE(missing_core);
    EXPECT_EQ(missing_core->code, 1003);

    auto first_token = new_session_token();
    auto first = block_on(client::start_ruruv(
        box.places(), creds,
        StartRuruvRequest{RuntimeSpec{"", {}, {}, box.core_path()}, first_token, std::nullopt}));
    ASSERT_TRUE(first && first->data) << (first ? first->message : first.error().chained());
    auto second_token = new_session_token();
    auto second = block_on(client::start_ruruv(
        box.places(), creds,
        StartRuruvRequest{RuntimeSpec{"", {}, {}, box.core_path()}, second_token, std::nullopt}));
    ASSERT_TRUE(second && second->data) << (second ? second->message : second.error().chained());
    EXPECT_GT(second->data->session.generation, first->data->session.generation);

    auto displaced = block_on(client::set_log_writer(
        box.places(), creds, OwnerSession{first->data->session.generation, first_token}, {}));
    ASSERT_TRUE(displaced);
    EXPECT_EQ(displaced->code, 1008);
    auto stop = block_on(client::stop_ruruv(
        box.places(), creds, OwnerSession{second->data->session.generation, second_token}));
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->code, 0);
}

TEST_F(ClientTest, EnvelopeAndTransportFailures) {
    auto creds = box.credentials();
    struct Case {
        const char* body;
        const char* error;
    };
    for (auto c : {Case{R"({"code": 70000, "message": "x"})",
                        "invalid value: integer `70000`, expected u16"},
                   Case{R"({"code": 0})", "missing field `message`"},
                   Case{R"({"code": 0, "message": "", "code": 0})", "duplicate field `code`"},
                   Case{R"({"code": 0, "message": ""} extra)", "trailing characters"},
                   Case{R"([0, "ok"])", "invalid length 2"}}) {
        svc.behave("/status", {{"mode", "raw"}, {"body", c.body}});
        auto r = block_on(client::get_status(box.places(), creds));
        ASSERT_FALSE(r) << c.body;
        EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    }
    svc.behave("/status", {{"mode", "raw"}, {"body", R"([9, "refused", null])"}});
    auto arr = block_on(client::get_status(box.places(), creds));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->code, 9);
    EXPECT_EQ(arr->message, "refused");
    EXPECT_FALSE(arr->data);

    // A client error is read, not retried; a server error is retried up to the policy.
    svc.control("DELETE", "/__standin/requests");
    svc.behave("/status", {{"mode", "status"},
                           {"http_status", 404},
                           {"body", R"({"code": 1007, "message": "gone"})"}});
    auto not_found = block_on(client::get_status(box.places(), creds));
    ASSERT_TRUE(not_found);
    EXPECT_EQ(not_found->code, 1007);
    EXPECT_EQ(requests_to(svc, "/status").size(), 1u);

    svc.control("DELETE", "/__standin/requests");
    svc.behave("/status", {{"mode", "status"}, {"http_status", 503}, {"body", "{}"}});
    auto unavailable = block_on(client::get_status(box.places(), creds));
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().message(), "Server error: HTTP 503");
    EXPECT_EQ(requests_to(svc, "/status").size(), 3u);  // max_retries of the sandbox

    svc.control("DELETE", "/__standin/requests");
    svc.behave("/writer", {{"mode", "status"}, {"http_status", 503}, {"body", "{}"}});
    auto put = block_on(client::set_log_writer(box.places(), creds, OwnerSession{1, "t"}, {}));
    ASSERT_FALSE(put);
    EXPECT_EQ(requests_to(svc, "/writer").size(), 2u);  // PUT: two attempts at most

    // A dropped connection is retried on a fresh one, and then succeeds.
    svc.control("DELETE", "/__standin/requests");
    svc.behave("/status", {{"mode", "close"}});
    auto closed = block_on(client::get_status(box.places(), creds));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), "Stream closed unexpectedly");
    EXPECT_EQ(requests_to(svc, "/status").size(), 3u);
}

TEST_F(ClientTest, SilentServiceTimesOutEachAttempt) {
    block_on(client::store_ipc_config(
        {std::chrono::milliseconds(1000), 2, std::chrono::milliseconds(10)}));
    svc.behave("/status", {{"mode", "silent"}});
    auto r = block_on(client::get_status(box.places(), box.credentials()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Timeout error: operation timed out after 1000ms");
    EXPECT_EQ(requests_to(svc, "/status").size(), 2u);
}

TEST_F(ClientTest, PeerCheckRefusesASocketOwnedByAnotherUser) {
    auto faulted = box.places();
    faulted.peer_fault = [](scm::PeerCredentials c) {
        c.uid += 1;
        return c;
    };
    // Asking again cannot make it the service: the first refusal ends the request.
    block_on(client::store_ipc_config(client::startup_ipc_config()));
    auto once = standin::without_waiting(client::get_version(faulted));
    block_on(client::store_ipc_config({}));
    EXPECT_FALSE(once.waited);
    ASSERT_FALSE(once.value);
    auto r = block_on(client::get_version(faulted));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(
        "Connection error: Failed to get fresh connection and no pooled connections available: "))
        << r.error().message();
    EXPECT_NE(
        r.error().message().find(
            "Windows named-pipe server does not match the registered LocalSystem service process"),
        std::string::npos);
    // Refused before any request byte was written.
    EXPECT_TRUE(svc.requests().empty());

    faulted.peer_fault = [](scm::PeerCredentials c) {
        c.pid = 0;
        return c;
    };
    r = block_on(client::get_version(faulted));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("Windows named-pipe server returned an invalid process ID"),
              std::string::npos);
    // The fault was the faulted places' own.
    EXPECT_TRUE(block_on(client::get_version(box.places())));
}

TEST(ClientWithoutService, ServerThatIsNotTheRegisteredServiceIsRefused) {
    standin::Sandbox box;
    standin::Service impostor(box, {"--no-register"});
    scm::ServiceRecord rec;
    rec.state = static_cast<std::uint32_t>(scm::ServiceState::Running);
    rec.pid = static_cast<std::uint32_t>(impostor.pid() + 1);
    rec.account = "LocalSystem";
    rec.uid = ::getuid();
    ASSERT_TRUE(scm::Registry(box.registry()).register_service(kServiceName, rec));
    auto r = block_on(client::get_version(box.places()));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("does not match the registered LocalSystem service process"),
              std::string::npos);
    EXPECT_TRUE(impostor.requests().empty());
}

// No socket file, or one nobody listens on (a crashed service's), is no service: with the
// start-up's settings the first attempt ends the request, with no pause and no time-out.
TEST(ClientWithoutService, MissingOrDeadSocketFailsAtOnce) {
    standin::Sandbox box;
    block_on(client::store_ipc_config(client::startup_ipc_config()));
    for (const bool dead : {false, true}) {
        SCOPED_TRACE(dead ? "dead socket" : "no socket");
        if (dead) {
            standin::Service svc(box);
            svc.kill_hard();
            ASSERT_TRUE(fs::exists(box.socket()));
        }
        auto r = standin::without_waiting(client::get_status(box.places(), box.credentials()));
        EXPECT_FALSE(r.waited);
        ASSERT_FALSE(r.value);
        EXPECT_TRUE(r.value.error().message().starts_with(
            "Connection error: Failed to get fresh connection and no pooled connections "
            "available: "))
            << r.value.error().message();
        EXPECT_NE(r.value.error().message().find(dead ? "Connection refused"
                                                      : "No such file or directory"),
                  std::string::npos)
            << r.value.error().message();
    }
    block_on(client::store_ipc_config({}));
}

// A caller whose time limit runs out as its request ends: the limit is swept across the
// measured round trip, so that in some rounds the cancellation reaches the request while its
// last step runs. Each round ends with the reply or the limit, and the client stays usable.
TEST_F(ClientTest, SendCancelledAsItsReplyArrives) {
    using namespace boost::asio::experimental::awaitable_operators;
    using std::chrono::steady_clock;
    auto rounds = [&]() -> boost::asio::awaitable<void> {
        auto c = co_await client::connect(box.places());
        EXPECT_TRUE(c) << c.error().chained();
        if (!c) co_return;
        auto version = request_push_header(
            ServiceRequest{Method::Get, "/version", {}, std::nullopt, std::nullopt},
            kPeerProofHeader, kPeerProof);
        std::vector<steady_clock::duration> trips;
        for (int i = 0; i < 21; ++i) {
            const auto t0 = steady_clock::now();
            auto r = co_await c->send(version);
            EXPECT_TRUE(r) << r.error().chained();
            trips.push_back(steady_clock::now() - t0);
        }
        std::nth_element(trips.begin(), trips.begin() + 10, trips.end());
        const auto rtt = trips[10];
        constexpr int kRounds = 1500;
        constexpr int kSteps = 50;
        for (int i = 0; i < kRounds; ++i) {
            const auto limit = rtt * (i % kSteps) / (kSteps / 2);
            auto r = co_await (c->send(version) || base::sleep_for(limit));
            if (r.index() != 0) continue;  // the limit came first
            auto& body = std::get<0>(r);
            EXPECT_TRUE(body) << body.error().chained();
            if (!body) co_return;
            EXPECT_EQ(json::parse(*body).value("code", -1), 0) << *body;
        }
        auto after = co_await c->send(version);
        EXPECT_TRUE(after) << after.error().chained();
    };
    std::promise<void> done;
    auto ended = done.get_future();
    boost::asio::co_spawn(boost::asio::make_strand(standin::runtime().executor()), rounds(),
                          [&done](std::exception_ptr ep) {
                              if (ep)
                                  done.set_exception(ep);
                              else
                                  done.set_value();
                          });
    ended.get();
}

}  // namespace
