// Service mode against the stand-in service and the stand-in tool programs: the run state
// the probes record, install, uninstall, repair and reinstall through the commands with
// the elevation launcher in between, the owner identity the service accepts, and the
// user's core lock that keeps a second core of the same user from starting.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/stat.h>
#include <thread>
#include "base/yaml.hpp"
#include "cmd/pelmar.hpp"
#include "config/config.hpp"
#include "core/manager/config.hpp"
#include "core/manager/handoff.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/second_core.hpp"
#include "core/notify/handle.hpp"
#include "core/owner_identity/owner_token.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/probe.hpp"
#include "core/runstate/state.hpp"
#include "core/service/actions.hpp"
#include "core/service/core_control.hpp"
#include "core/service/notices.hpp"
#include "core/service/owner_monitor.hpp"
#include "core/service/provider_sync.hpp"
#include "core/service/road.hpp"
#include "core/service/runtime.hpp"
#include "core/service/session.hpp"
#include "core/tray.hpp"
#include "dravlin/client/operations.hpp"
#include "fixture.hpp"
#include "i18n/i18n.hpp"
#include "platform/elevation.hpp"
#include "service_ipc/client.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"
#include "support/log_capture.hpp"
#include "support/places.hpp"
#include "support/recording_opener.hpp"
#include "support/run_as.hpp"
#include "utils/dirs.hpp"

extern char** environ;

namespace manager_test {
namespace {

namespace ipc = tarnwick_service_ipc;
using core::runstate::ServiceHealthKind;

fs::path standins_dir() {
    return standin_core_binary().parent_path().parent_path();
}

pid_t spawn_quiet(const std::vector<std::string>& args, int stdout_fd) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

class ServiceModeTest : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        if (IsSkipped()) return;
        const fs::path root = home_->root();
        resources_ = root / "app" / "resources";
        fs::create_directories(resources_);
        fs::copy_file(standins_dir() / "service_tools" / "standin-service-install",
                      resources_ / "tarnwick-service-install");
        fs::copy_file(standins_dir() / "service_tools" / "standin-service-uninstall",
                      resources_ / "tarnwick-service-uninstall");
        fs::copy_file(standins_dir() / "service" / "standin-service",
                      resources_ / "tarnwick-service");
        places_.emplace();
        places_->install_dir_fn = [r = root / "app"]() -> base::Result<fs::path> { return r; };
        // The cores the service has approved: the minimal core under both names.
        service_cores_ = root / "service-cores";
        fs::create_directories(service_cores_);
        for (auto name : {"pelmar-mihomo", "pelmar-mihomo-alpha"})
            fs::copy_file(standins_dir() / "service" / "standin-service-core",
                          service_cores_ / name);
        record_ = root / "tools.jsonl";
        // The tool programs find the registry the way the service does.
        ::setenv("TARNWICK_SERVICE_REGISTRY", (root / "registry.json").c_str(), 1);
        ::setenv("STANDIN_TOOL_RECORD", record_.c_str(), 1);
        ::setenv("TARNWICK_ELEVATION_TOOL",
                 (standins_dir() / "service_tools" / "standin-elevate").c_str(), 1);
        // The service's core listens in this test's own directory: in the user's shared one,
        // a test running beside this one would replace or remove its socket.
        ::setenv("TARNWICK_PIPE_DIR", (root / "pipes").c_str(), 1);
        // The tools go through the elevation launcher as for a user without rights.
        ::setenv("TARNWICK_ELEVATED", "0", 1);
        tw_test::block_on(ipc::client::store_ipc_config(
            {std::chrono::seconds(2), 2, std::chrono::milliseconds(50)}));
        start_service();
    }

    void TearDown() override {
        stop_service();
        for (pid_t p : others_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        for (const char* v :
             {"TARNWICK_SERVICE_REGISTRY", "STANDIN_TOOL_RECORD", "TARNWICK_ELEVATION_TOOL",
              "STANDIN_SERVICE_PID", "STANDIN_INSTALL_MODE", "STANDIN_UNINSTALL_EXIT",
              "STANDIN_ELEVATION", "TARNWICK_PIPE_DIR", "TARNWICK_ELEVATED"})
            ::unsetenv(v);
        places_.reset();
        tw_test::block_on(ipc::client::store_ipc_config({}));
        core::service::clear_owner_session();
        (void)manager().notices().take_service_failure();
        ManagerTest::TearDown();
    }

    // Listening but not registered: as after a removal, until the installer registers it.
    void start_service() {
        const fs::path root = home_->root();
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        service_pid_ = spawn_quiet(
            {(standins_dir() / "service" / "standin-service").string(), "--socket",
             (root / "svc.sock").string(), "--registry", (root / "registry.json").string(),
             "--coordination-dir", (root / "coord").string(), "--state-dir",
             (root / "state").string(), "--cores-dir", service_cores_.string(),
             "--isolate-processes", "--no-register"},
            out[1]);
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ASSERT_EQ(line, "ready");
        ::setenv("STANDIN_SERVICE_PID", std::to_string(service_pid_).c_str(), 1);
    }
    void stop_service() {
        if (service_pid_ == 0) return;
        ::kill(service_pid_, SIGTERM);
        if (!wait_process_gone(service_pid_, std::chrono::seconds(10)))
            ::kill(service_pid_, SIGKILL);
        ::waitpid(service_pid_, nullptr, 0);
        service_pid_ = 0;
    }
    void register_service() {
        ipc::scm::ServiceRecord rec;
        rec.state = 4;
        rec.pid = static_cast<std::uint32_t>(service_pid_);
        rec.account = "LocalSystem";
        rec.uid = ::getuid();
        ASSERT_TRUE(ipc::scm::register_service(ipc::kServiceName, rec));
    }
    // A test control of the stand-in service.
    void service_control(const std::string& path, const nlohmann::json& body) {
        boost::asio::io_context io;
        boost::asio::local::stream_protocol::socket sock(io);
        sock.connect(
            boost::asio::local::stream_protocol::endpoint((home_->root() / "svc.sock").string()));
        std::string text = body.dump();
        std::string req = "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                          "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
        boost::asio::write(sock, boost::asio::buffer(req));
        boost::system::error_code ec;
        std::string reply;
        boost::asio::read(sock, boost::asio::dynamic_buffer(reply), ec);
    }

    // The stand-in service answers every start with this refusal from now on.
    void refuse_starts(int code, const std::string& message) {
        service_control(
            "/__standin/behaviour",
            {{"route", "/ruruv/start"}, {"mode", "refuse"}, {"code", code}, {"message", message}});
    }
    std::vector<nlohmann::json> tool_runs() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    static ServiceHealthKind health() { return core::runstate::snapshot().service.kind; }

    // A copy of the minimal core under the core's name, run outside this application as
    // `uid`; it has started when this returns.
    pid_t start_outside_core(uid_t uid) {
        fs::create_directories(home_->root() / "elsewhere");
        fs::permissions(home_->root(), fs::perms::others_exec, fs::perm_options::add);
        const fs::path path = home_->root() / "elsewhere" / "pelmar-mihomo";
        fs::copy_file(standins_dir() / "service" / "standin-service-core", path,
                      fs::copy_options::overwrite_existing);
        const pid_t pid = tw_test::start_as(uid, path.string());
        if (pid < 0) throw std::runtime_error("fork failed");
        others_.push_back(pid);
        std::error_code ec;
        if (fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).filename() != "pelmar-mihomo")
            throw std::runtime_error("the outside core did not start");
        return pid;
    }

    fs::path resources_;
    std::optional<tw_test::OwnPlaces> places_;
    fs::path service_cores_;
    fs::path record_;
    pid_t service_pid_ = 0;
    std::vector<pid_t> others_;
};

TEST_F(ServiceModeTest, RefreshRecordsRegistrationVersionAndCore) {
    // Not registered: NotInstalled, and a repeat changes and publishes nothing.
    EXPECT_EQ(tw_test::block_on(core::runstate::refresh_service_state()).kind,
              ServiceHealthKind::NotInstalled);
    const auto published = views().size();
    tw_test::block_on(core::runstate::refresh_service_state());
    EXPECT_EQ(views().size(), published);

    register_service();
    EXPECT_EQ(tw_test::block_on(core::runstate::refresh_service_state()).kind,
              ServiceHealthKind::Ready);
    EXPECT_TRUE(core::runstate::service_usable(core::runstate::snapshot()));
    EXPECT_EQ(views().back()["serviceUsable"], true);

    service_control("/__standin/version", {{"build_version", "2.7.8"},
                                           {"protocol", {{"epoch", 2}, {"revision", 6}}},
                                           {"min_client_revision", 6}});
    EXPECT_EQ(tw_test::block_on(core::runstate::refresh_service_state()).kind,
              ServiceHealthKind::VersionMismatch);
    auto probe = tw_test::block_on(core::runstate::probe_service_ready());
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().message(),
              "Service helper version or protocol mismatch: client requires service version "
              "2.7.7 with epoch 2 revision >= 5, service reports epoch 2 revision 6 (build "
              "2.7.8). Choose Reinstall to uninstall the existing service and install the "
              "required version");
    EXPECT_FALSE(core::runstate::service_usable(core::runstate::snapshot()));

    // A usable service that does not have the selected core approved.
    service_control("/__standin/version", {{"build_version", "2.7.7"},
                                           {"protocol", {{"epoch", 2}, {"revision", 6}}},
                                           {"min_client_revision", 6}});
    fs::remove(service_cores_ / "pelmar-mihomo-alpha");
    set_core("pelmar-mihomo-alpha");
    auto h = tw_test::block_on(core::runstate::refresh_service_state());
    EXPECT_EQ(h.kind, ServiceHealthKind::Unavailable);
    EXPECT_EQ(h.reason,
              "the selected approved core is missing or does not match; reinstall the service "
              "to repair it");

    // Stopped and no longer started with the system.
    stop_service();
    ipc::scm::ServiceRecord stopped;
    stopped.state = 1;
    stopped.auto_start = false;
    ASSERT_TRUE(ipc::scm::register_service(ipc::kServiceName, stopped));
    h = tw_test::block_on(core::runstate::refresh_service_state());
    EXPECT_EQ(h.kind, ServiceHealthKind::Unavailable);
    EXPECT_EQ(h.reason,
              "service detection failed: the Windows service is stopped and no longer starts "
              "with Windows");
}

TEST_F(ServiceModeTest, OwnerIdentityAndSessionAreWhatTheServiceChecks) {
    register_service();
    auto id = core::owner_identity::load_or_create_owner_token();
    ASSERT_TRUE(id) << id.error().chained();
    auto creds = core::service::to_credentials(*id);
    auto status = tw_test::block_on(ipc::client::get_status(creds));
    ASSERT_TRUE(status) << status.error().chained();
    EXPECT_EQ(status->code, 0) << status->message;

    auto forged = creds;
    forged.token = std::string(64, '0');
    auto refused = tw_test::block_on(ipc::client::get_status(forged));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 1004);
    EXPECT_EQ(refused->message, "owner token does not match");

    // A session-bound route needs the session of the accepted start, token and generation.
    auto token = core::service::generate_session_token();
    ASSERT_TRUE(token);
    ipc::StartRuruvRequest start;
    start.runtime.yaml = "mixed-port: 0\n";
    start.runtime.core_path = (service_cores_ / "pelmar-mihomo").string();
    start.proposed_session_token = *token;
    auto started = tw_test::block_on(ipc::client::start_ruruv(creds, start));
    ASSERT_TRUE(started) << started.error().chained();
    ASSERT_EQ(started->code, 0) << started->message;
    core::service::store_owner_session({*token, started->data->session.generation}, {});
    auto session = core::service::owner_session();
    ASSERT_TRUE(session);
    auto wrong = core::service::to_wire(*session);
    wrong.token = std::string(64, 'f');
    auto stale = tw_test::block_on(ipc::client::stop_ruruv(creds, wrong));
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->code, 1008);
    auto stopped =
        tw_test::block_on(ipc::client::stop_ruruv(creds, core::service::to_wire(*session)));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->code, 0) << stopped->message;
}

TEST_F(ServiceModeTest, InstallMakesTheServiceUsableThroughTheElevationLauncher) {
    tw_test::block_on(core::runstate::refresh_service_state());
    auto r = invoke_command("install_service");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["value"], nlohmann::ordered_json::parse(R"({"status":"installed"})"));
    EXPECT_EQ(health(), ServiceHealthKind::Ready);
    auto view = views().back();
    EXPECT_EQ(view["serviceUsable"], true);
    EXPECT_EQ(view["pendingAction"], nullptr);
    EXPECT_EQ(view["opInFlight"], false);

    auto runs = tool_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["tool"], "elevate");
    EXPECT_EQ(runs[1]["tool"], "install");
    const auto& args = runs[1]["args"];
    EXPECT_EQ(args[0], "--prepare-install");
    EXPECT_EQ(args[1], "--prompt");
    EXPECT_EQ(args[2], tarnwick_i18n::translate("service.adminInstallPrompt"));
    EXPECT_EQ(args[3], "--core");
    EXPECT_EQ(args[4], "pelmar-mihomo");
    EXPECT_EQ(args[5], (core_dir_ / "pelmar-mihomo").string());
    EXPECT_EQ(args[7], "pelmar-mihomo-alpha");
}

TEST_F(ServiceModeTest, RefusedElevationKeepsThePendingInstallAndRestoresTheSidecarChoice) {
    tw_test::block_on(core::runstate::refresh_service_state());
    ASSERT_TRUE(core::runstate::allow_sidecar());
    ::setenv("STANDIN_ELEVATION", "refuse", 1);
    auto r = invoke_command("install_service");
    ASSERT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"]["code"], "SERVICE_INSTALL_FAILED");
    EXPECT_NE(r["error"]["detail"].get<std::string>().find("install service failed"),
              std::string::npos);
    EXPECT_NE(r["error"]["detail"].get<std::string>().find("Request dismissed"), std::string::npos);
    // Nothing was registered; the Sidecar choice made before the install is back.
    EXPECT_EQ(health(), ServiceHealthKind::NotInstalled);
    auto snap = core::runstate::snapshot();
    EXPECT_TRUE(snap.sidecar_allowed);
    EXPECT_FALSE(snap.pending_action);
    EXPECT_FALSE(snap.op_in_flight);
    for (const auto& run : tool_runs()) EXPECT_NE(run["tool"], "install");

    // The uninstaller refused the same way reports the launcher's status.
    register_service();
    const core::service::ServiceHealth uninstall{
        core::runstate::ServiceReadinessKind::UninstallRequired, {}};
    auto u = tw_test::block_on(core::service::run_privileged_service_action(uninstall));
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().chained(),
              "uninstall service failed: failed to uninstall service with status 126");
    EXPECT_TRUE(ipc::scm::open_service(ipc::kServiceName).value().has_value());
}

TEST_F(ServiceModeTest, AnInstalledServiceThatNeverAnswersEndsTheWaitAfterItsProbes) {
    tw_test::block_on(core::runstate::refresh_service_state());
    ASSERT_TRUE(core::runstate::allow_sidecar());
    // Registered as another process: the socket's server is never the registered service.
    ::setenv("STANDIN_SERVICE_PID", "1", 1);
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    const core::service::ServiceHealth install{
        core::runstate::ServiceReadinessKind::InstallRequired, {}};
    auto r = drive(core::service::run_privileged_service_action(install),
                   std::chrono::milliseconds(500));
    manual_.reset();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "service IPC did not become available");
    auto snap = core::runstate::snapshot();
    EXPECT_EQ(snap.service.kind, ServiceHealthKind::Unavailable);
    EXPECT_TRUE(snap.service.reason.starts_with("service IPC did not become available: "))
        << snap.service.reason;
    // The Sidecar chosen before the install is chosen again.
    EXPECT_TRUE(snap.sidecar_allowed);
    EXPECT_FALSE(snap.pending_action);
}

TEST_F(ServiceModeTest, RejectedCoresContinueAsSidecarOthersFailWithTheCommandsCode) {
    set_runtime("mixed-port: 0\n");
    tw_test::block_on(core::runstate::refresh_service_state());
    ::setenv("STANDIN_INSTALL_MODE", "reject", 1);
    auto r = invoke_command("install_service");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["value"]["status"], "sidecar");
    EXPECT_EQ(r["value"]["reason"],
              "pelmar-mihomo: signature is not trusted\npelmar-mihomo-alpha: signature is not "
              "trusted");
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Sidecar);

    ::setenv("STANDIN_INSTALL_MODE", "missing", 1);
    r = invoke_command("reinstall_service");
    ASSERT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"]["code"], "SERVICE_REINSTALL_FAILED");
    EXPECT_NE(r["error"]["detail"].get<std::string>().find(
                  "installation finished without satisfying the requested service and cores"),
              std::string::npos);
    // The reinstall stopped the core first, and no fallback followed.
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
}

// After the service refused the cores, a Sidecar that cannot start either fails the command
// with the continuation's own code.
TEST_F(ServiceModeTest, ASidecarThatCannotStartAfterARefusalFailsWithTheContinuationsCode) {
    set_runtime("mixed-port: 0\n");
    tw_test::block_on(core::runstate::refresh_service_state());
    ::setenv("STANDIN_INSTALL_MODE", "reject", 1);
    set_core("missing-core");
    auto r = invoke_command("install_service");
    ASSERT_FALSE(r["ok"]) << r.dump();
    EXPECT_EQ(r["error"]["code"], "SERVICE_SIDECAR_FAILED") << r.dump();
    EXPECT_NE(r["error"]["detail"].get<std::string>().find("missing-core"), std::string::npos)
        << r.dump();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
}

// The service and its tools are outside programs: without them the actions say which are
// missing and where they were looked for, and launch nothing.
TEST_F(ServiceModeTest, MissingServiceProgramsAreNamedWithWhereTheyAreLookedFor) {
    tw_test::block_on(core::runstate::refresh_service_state());
    fs::remove(resources_ / "tarnwick-service");
    fs::remove(resources_ / "tarnwick-service-install");
    auto r = invoke_command("install_service");
    ASSERT_FALSE(r["ok"]) << r.dump();
    EXPECT_EQ(r["error"]["code"], "SERVICE_INSTALL_FAILED");
    const std::string detail = r["error"]["detail"];
    EXPECT_NE(detail.find("the service programs are not installed: tarnwick-service, "
                          "tarnwick-service-install not found in " +
                          resources_.string()),
              std::string::npos)
        << detail;
    EXPECT_EQ(detail.find("failed to launch"), std::string::npos) << detail;
    EXPECT_TRUE(tool_runs().empty());

    fs::remove(resources_ / "tarnwick-service-uninstall");
    r = invoke_command("uninstall_service");
    ASSERT_FALSE(r["ok"]) << r.dump();
    EXPECT_NE(r["error"]["detail"].get<std::string>().find(
                  "tarnwick-service-uninstall not found in " + resources_.string()),
              std::string::npos)
        << r.dump();
    EXPECT_TRUE(tool_runs().empty());
}

TEST_F(ServiceModeTest, AServiceOperationInFlightRefusesTheOthers) {
    auto op = core::runstate::begin_service_operation();
    ASSERT_TRUE(op);
    auto r = invoke_command("repair_service");
    ASSERT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"]["code"], "SERVICE_REPAIR_FAILED");
    EXPECT_EQ(r["error"]["detail"], "service operation already running");
    EXPECT_TRUE(tool_runs().empty());
}

TEST_F(ServiceModeTest, AReinstalledServiceOfTheWrongVersionEndsTheWaitAtOnce) {
    service_control("/__standin/version", {{"build_version", "2.7.6"},
                                           {"protocol", {{"epoch", 2}, {"revision", 6}}},
                                           {"min_client_revision", 6}});
    auto r = invoke_command("reinstall_service");
    ASSERT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"]["code"], "SERVICE_REINSTALL_FAILED");
    const std::string detail = r["error"]["detail"];
    EXPECT_TRUE(
        detail.starts_with("service IPC did not become available: Service helper version "
                           "or protocol mismatch"))
        << detail;
    EXPECT_EQ(health(), ServiceHealthKind::VersionMismatch);
    // One version request: the wait did not probe again.
    EXPECT_EQ(core::runstate::snapshot().pending_action, std::nullopt);
}

TEST_F(ServiceModeTest, UninstallMovesTheCoreToTheSidecar) {
    set_runtime("mixed-port: 0\n");
    tw_test::TestChain chain;
    generate_chosen_runtime(chain);
    register_service();
    tw_test::block_on(core::runstate::refresh_service_state());
    ASSERT_EQ(health(), ServiceHealthKind::Ready);
    auto r = invoke_command("uninstall_service");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(health(), ServiceHealthKind::NotInstalled);
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Sidecar);
    EXPECT_FALSE(ipc::scm::open_service(ipc::kServiceName).value().has_value());
    EXPECT_EQ(views().back()["mode"], "Sidecar");

    // A failing uninstaller: nothing is removed and no core runs afterwards.
    register_service();
    tw_test::block_on(core::runstate::refresh_service_state());
    ::setenv("STANDIN_UNINSTALL_EXIT", "3", 1);
    r = invoke_command("uninstall_service");
    ASSERT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"]["code"], "SERVICE_UNINSTALL_FAILED");
    EXPECT_EQ(r["error"]["detail"],
              "uninstall service failed: failed to uninstall service with status 3");
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
    EXPECT_TRUE(ipc::scm::open_service(ipc::kServiceName).value().has_value());
}

TEST_F(ServiceModeTest, AServiceStartFailureFallsBackToTheSidecarWithItsNotice) {
    set_runtime("mixed-port: 0\n");
    register_service();
    tw_test::block_on(core::runstate::refresh_service_state());
    road_->start_fn = []() -> boost::asio::awaitable<base::Status> {
        co_return base::fail("the service refused the start");
    };
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Sidecar);
    auto notice = manager().notices().take_service_failure();
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, "the service refused the start");
    EXPECT_TRUE(core::runstate::snapshot().sidecar_allowed);
}

TEST_F(ServiceModeTest, ACoreOfAnotherUserLeavesTheSidecarStartAlone) {
    set_runtime("mixed-port: 0\n");
    const pid_t other = start_outside_core(65534);
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Sidecar);
    EXPECT_EQ(manager().refusing_core_watch(), nullptr);
    EXPECT_EQ(::kill(other, 0), 0);
}

// A socket file at `path` bound by this process, listening or not; closed with the object.
struct OwnSocket {
    OwnSocket(const fs::path& path, bool listening) {
        fs::remove(path);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            (listening && ::listen(fd, 16) != 0))
            throw std::runtime_error("cannot make the socket " + path.string());
        if (!listening) {
            ::close(fd);
            fd = -1;
        }
    }
    OwnSocket(const OwnSocket&) = delete;
    OwnSocket& operator=(const OwnSocket&) = delete;
    ~OwnSocket() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
};

// A service that crashed leaves its registration "running" and its socket file behind, and
// another process may stand where it stood: with the start-up's client settings, each is
// reported at once and the core starts as a Sidecar; a registered service that takes the
// connection and never answers holds the refresh no longer than its limit.
TEST_F(ServiceModeTest, DeadOrForeignServiceIsReportedAtOnceAndASilentOneAfterTheProbeLimit) {
    set_runtime("mixed-port: 0\n");
    tw_test::block_on(ipc::client::store_ipc_config(ipc::client::startup_ipc_config()));
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    const fs::path sock = home_->root() / "svc.sock";
    // The clock stands still: a refresh that waits for anything (a retry pause, a time-out)
    // gets it moved only after thirty real seconds, and reports that it waited.
    auto refresh_unwaited = [&] {
        std::promise<core::runstate::ServiceHealth> p;
        auto f = p.get_future();
        boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                              core::runstate::refresh_service_state(),
                              [&p](std::exception_ptr, core::runstate::ServiceHealth h) {
                                  p.set_value(std::move(h));
                              });
        bool waited = false;
        while (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            waited = true;
            clock_.advance(std::chrono::hours(1));
        }
        return std::pair{f.get(), waited};
    };
    auto register_as = [](pid_t pid) {
        ipc::scm::ServiceRecord rec;
        rec.state = 4;
        rec.pid = static_cast<std::uint32_t>(pid);
        rec.account = "LocalSystem";
        rec.uid = ::getuid();
        ASSERT_TRUE(ipc::scm::register_service(ipc::kServiceName, rec));
    };

    register_service();
    ::kill(service_pid_, SIGKILL);
    ::waitpid(service_pid_, nullptr, 0);
    service_pid_ = 0;
    ASSERT_TRUE(fs::exists(sock));
    auto [crashed, crash_waited] = refresh_unwaited();
    EXPECT_EQ(crashed.kind, ServiceHealthKind::Unavailable);
    EXPECT_EQ(crashed.reason, "service detection failed: the Windows service is not running");
    EXPECT_FALSE(crash_waited);
    // The clock stays while the core is starting, so a loaded machine's late core is not
    // called unreachable after its readiness window ran out in no real time.
    auto started =
        drive(core::manager::lifecycle::start_core(manager()), std::chrono::milliseconds(100),
              [&] { return core_spawned() && !socket_answers(); });
    ASSERT_TRUE(started) << started.error().chained();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Sidecar);
    ASSERT_TRUE(tw_test::block_on(core::manager::lifecycle::stop_core(manager())));

    // The registration names a live process (its id taken again) that serves nothing here.
    register_as(1);
    struct Case {
        const char* name;
        std::function<std::optional<OwnSocket>()> make;
        const char* cause;
    } cases[] = {
        {"socket file nobody listens on",
         [&] { return std::optional<OwnSocket>(std::in_place, sock, false); },
         "Connection refused"},
        {"no socket file",
         [&] {
             fs::remove(sock);
             return std::optional<OwnSocket>();
         },
         "No such file or directory"},
        {"a server that is not the registered service",
         [&] { return std::optional<OwnSocket>(std::in_place, sock, true); },
         "does not match the registered LocalSystem service process"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = c.make();
        auto [h, waited] = refresh_unwaited();
        EXPECT_EQ(h.kind, ServiceHealthKind::Unavailable);
        EXPECT_TRUE(h.reason.starts_with("service detection failed: Connection error: "))
            << h.reason;
        EXPECT_NE(h.reason.find(c.cause), std::string::npos) << h.reason;
        EXPECT_FALSE(waited);
    }

    // Registered and listening, but never answering.
    register_as(::getpid());
    OwnSocket silent(sock, true);
    // The driver moves the clock while anything sleeps, real work included, so the clock
    // takes small steps here: a slow machine's work then adds little, and the bound stays
    // below what a second probe would take.
    const auto before = clock_.now();
    auto hung = drive(core::runstate::refresh_service_state(), std::chrono::milliseconds(10));
    const auto waited = clock_.now() - before;
    EXPECT_EQ(hung.kind, ServiceHealthKind::Unavailable);
    EXPECT_EQ(hung.reason, "service detection failed: the service did not answer within 5 s");
    EXPECT_GE(waited, std::chrono::seconds(5));
    EXPECT_LT(waited, std::chrono::seconds(9));
}

TEST_F(ServiceModeTest, ASecondCoreOfThisUserIsRefusedByNameAndStartedOnceItHasGone) {
    set_runtime("mixed-port: 0\n");
    const pid_t first = start_outside_core(::getuid());
    const std::string named = fmt::format(
        "process pelmar-mihomo (PID {}) is still running; refusing a second core", first);
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), tarnwick_i18n::translate("core.alreadyRunning"));
    EXPECT_EQ(s.error().cause()->message(), named);
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
    auto watch = manager().refusing_core_watch();
    ASSERT_NE(watch, nullptr);
    // Asking again is refused the same way and watches the same process once.
    auto again = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().cause()->message(), named);
    EXPECT_EQ(manager().refusing_core_watch(), watch);
    EXPECT_FALSE(watch->done());

    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    std::erase(others_, first);
    auto failure = tw_test::block_on(watch->join());
    EXPECT_FALSE(failure) << failure->chained();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Sidecar);
    EXPECT_TRUE(core_spawned());
}

TEST_F(ServiceModeTest, TheWatchOfARefusingCoreEndsAtItsLimit) {
    set_runtime("mixed-port: 0\n");
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    const pid_t first = start_outside_core(::getuid());
    // Whether the service answers in time or not, the running core refuses the start.
    auto refused = drive(core::manager::lifecycle::start_core(manager()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().cause()->message(),
              fmt::format("process pelmar-mihomo (PID {}) is still running; refusing a second core",
                          first));
    auto watch = manager().refusing_core_watch();
    ASSERT_NE(watch, nullptr);
    // The limit passes on the manager's clock while the process still runs.
    auto failure = drive(watch->join(), core::manager::kRefusingCoreWatch);
    EXPECT_FALSE(failure) << failure->chained();
    EXPECT_EQ(::kill(first, 0), 0);
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
    EXPECT_EQ(manager().refusing_core_watch(), nullptr);

    // The refusal stays the reason no core runs while that process lives, as start-up keeps
    // it; once it has ended nothing watches it any more, and a window made then must not
    // show a process that is gone.
    manager().set_pending_start_when_idle(refused.error().chained());
    const std::string named = fmt::format("(PID {})", first);
    ASSERT_TRUE(manager().core_failure());
    EXPECT_NE(manager().core_failure()->detail.find(named), std::string::npos);
    // The Sidecar's failure, as a refused fallback keeps it, goes the same way.
    manager().set_sidecar_failure(refused.error().chained());
    ASSERT_TRUE(manager().sidecar_failure().detail);
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    std::erase(others_, first);
    EXPECT_EQ(manager().core_failure(), std::nullopt);
    EXPECT_EQ(manager().sidecar_failure().detail, std::nullopt);
    // A failure that names no gone process is still the current one.
    manager().set_pending_start_when_idle("the core's check refused the configuration");
    ASSERT_TRUE(manager().core_failure());
    EXPECT_EQ(manager().core_failure()->detail, "the core's check refused the configuration");
}

class ServiceCoreTest : public ServiceModeTest {
  protected:
    void SetUp() override {
        ServiceModeTest::SetUp();
        if (IsSkipped()) return;
        stop_service();
        service_cores_ = core_dir_;
        start_service();
        road_ = nullptr;
        real_.emplace(*configuration_, *proxy_);
        register_service();
        tw_test::block_on(core::runstate::refresh_service_state());
    }
    void TearDown() override {
        if (core::runstate::running_mode() != core::runstate::RunningMode::NotRunning)
            (void)tw_test::block_on(core::manager::lifecycle::stop_core(manager()));
        // Monitors still asleep end at their next wake-up.
        manager().owner_monitor_generation().fetch_add(1);
        real_.reset();
        ServiceModeTest::TearDown();
    }
    nlohmann::json service_state() { return standin_get("/__standin/state"); }
    // Moves the owner monitor's clock on until service mode ends, however slow the machine;
    // the limit only ends a hang. The clock moves one period on only once the service has had
    // the sample of the period before and the monitor alone waits again: while a status
    // request is out, its own time limits wait beside it, and moving the clock would time
    // them out.
    void monitor_until_service_mode_ends() {
        auto status_requests = [&] {
            std::size_t n = 0;
            for (const auto& r : standin_get("/__standin/requests")) n += r["path"] == "/status";
            return n;
        };
        std::size_t sampled = status_requests();
        const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (core::runstate::running_mode() == core::runstate::RunningMode::Service &&
               std::chrono::steady_clock::now() < hang) {
            if (clock_.sleepers() == 1 && status_requests() >= sampled) {
                clock_.advance(core::service::kOwnerMonitorPeriod);
                ++sampled;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    nlohmann::json standin_get(const std::string& path) {
        boost::asio::io_context io;
        boost::asio::local::stream_protocol::socket sock(io);
        sock.connect(
            boost::asio::local::stream_protocol::endpoint((home_->root() / "svc.sock").string()));
        std::string req("GET ");
        req.append(path).append(" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        boost::asio::write(sock, boost::asio::buffer(req));
        boost::system::error_code ec;
        std::string reply;
        boost::asio::read(sock, boost::asio::dynamic_buffer(reply), ec);
        return nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
    }
    // A file of the service's runtime directory, last written `age` ago.
    fs::path put_service_file(const std::string& relative, const std::string& content,
                              std::chrono::seconds age) {
        const fs::path p = fs::path(service_state()["runtime_dir"].get<std::string>()) / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
        set_age(p, age);
        return p;
    }
    static void set_age(const fs::path& p, std::chrono::seconds age) {
        const auto t = std::chrono::system_clock::now() - age;
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        struct timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    static std::string read_file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::uint64_t mtime_ns(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
               static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    }
    static void commit_runtime(const std::string& yaml) {
        auto value = base::yaml::parse(yaml).value();
        auto& rt = tw_test::block_on(config::config::global())->runtime;
        rt.edit_draft([&](config::runtime::IRuntime& r) { r.config = *value.as_mapping(); });
        rt.apply();
    }

    // A manager over the real service road, installed over the fixture's own.
    struct ServiceManager {
        ServiceManager(core::manager::Configuration& configuration,
                       core::proxy_control::SystemProxy& proxy)
            : manager(configuration, road, execution, proxy) {}
        core::service::ServiceModeRoad road{manager};
        core::manager::UserExecution execution;
        core::manager::CoreManager manager;
        base::ScopedInstall<core::manager::CoreManager> installed{core::manager::manager, manager};
    };
    std::optional<ServiceManager> real_;
};

TEST_F(ServiceCoreTest, StartStageProxyCopiesAndStopThroughTheService) {
    set_runtime("mixed-port: 0\n");
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Service);
    EXPECT_EQ(views().back()["mode"], "Service");
    auto session = core::service::owner_session_record();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->second,
              (core::service::ServiceCapabilities{true, true, true}));  // protocol 2.6
    auto state = service_state();
    EXPECT_EQ(state["session_token"], session->first.token);
    EXPECT_EQ(state["active_generation"], session->first.generation);
    ASSERT_TRUE(state["core_pid"].is_number());
    // The service's core is the stand-in core, and the core-API client reaches it.
    EXPECT_TRUE(process_alive(state["core_pid"].get<int>()));
    auto mihomo = core::notify::handle::Handle::mihomo();
    ASSERT_TRUE(mihomo);
    // The service answers before its core listens; the core is waited for, bounded.
    EXPECT_TRUE(tw_test::eventually(
        [&] { return tw_test::block_on(dravlin::mihomo::get_version(*mihomo)).has_value(); }));
    EXPECT_FALSE(manager().notices().take_service_failure());

    // A new configuration is staged beside the running core, which keeps running.
    const fs::path runtime_file = home_->write("tarnwick.yaml", "mixed-port: 0\nmode: global\n");
    std::string staged_path = runtime_file.string();
    auto staged = tw_test::block_on(real_->road.stage_runtime_by_service(staged_path));
    ASSERT_EQ(staged.kind, core::manager::config::StageAttempt::Kind::Staged) << staged.text;
    EXPECT_NE(read_file(staged.text).find("mode: global"), std::string::npos);
    EXPECT_EQ(service_state()["core_pid"], state["core_pid"]);

    // The system proxy is written by the service, turning it off too.
    const ipc::SystemProxyMode global = ipc::SystemProxyGlobal{"127.0.0.1", 7897, "localhost"};
    auto written = tw_test::block_on(core::service::set_system_proxy_by_service(global));
    ASSERT_TRUE(written) << written.error().chained();
    EXPECT_EQ(written->status, ipc::ProxyApplyOutcome::Status::Applied);
    EXPECT_EQ(service_state()["system_proxy"]["global"]["port"], 7897);
    auto cleared = tw_test::block_on(core::proxy_control::clear_system_proxy());
    ASSERT_TRUE(cleared) << cleared.error().chained();
    EXPECT_EQ(service_state()["system_proxy"], "disabled");

    // Provider caches the service's core downloaded come back into the app home; one the
    // service does not have yet stays pending.
    commit_runtime(
        "proxy-providers:\n"
        "  ready:\n    type: http\n    url: http://example.invalid/a\n    path: ./proxies/a.yaml\n"
        "  later:\n    type: http\n    url: http://example.invalid/b\n    path: "
        "./proxies/b.yaml\n");
    auto& rt = tw_test::block_on(config::config::global())->runtime;
    auto providers = core::service::runtime_remote_providers(rt, home_->path());
    ASSERT_TRUE(providers) << providers.error().chained();
    ASSERT_EQ(providers->size(), 2u);
    const std::string dest = (*providers)[0].destination;
    put_service_file(dest, "proxies: []\n", std::chrono::seconds(30));
    auto report = tw_test::block_on(core::service::sync_provider_caches(manager()));
    ASSERT_TRUE(report) << report.error().chained();
    EXPECT_EQ(report->synced, 1u);
    EXPECT_EQ(report->pending, 1u);
    EXPECT_EQ(read_file(home_->path() / dest), "proxies: []\n");
    // Nothing is left beside the targets.
    for (const auto& e : fs::directory_iterator((home_->path() / dest).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".sync-"), std::string::npos) << e.path();
    // The same content again is not rewritten.
    report = tw_test::block_on(core::service::sync_provider_caches(manager()));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->synced, 0u);

    // Geo databases: only an existing, older local copy is replaced, and takes the
    // service's time; a missing one stays missing.
    const fs::path local = home_->write("Country.mmdb", "old");
    set_age(local, std::chrono::seconds(600));
    const fs::path remote = put_service_file("Country.mmdb", "newer", std::chrono::seconds(60));
    put_service_file("ASN.mmdb", "asn", std::chrono::seconds(60));
    tw_test::block_on(core::service::sync_geo_databases_by_service());
    EXPECT_EQ(read_file(local), "newer");
    EXPECT_EQ(mtime_ns(local), mtime_ns(remote) / 100 * 100);
    EXPECT_FALSE(fs::exists(home_->path() / "ASN.mmdb"));

    // The logs come from the service while it runs the core.
    auto logs = invoke_command("get_ruruv_logs");
    ASSERT_TRUE(logs["ok"]);
    ASSERT_TRUE(logs["value"].is_array());
    EXPECT_FALSE(logs["value"].empty());
    EXPECT_TRUE(invoke_command("sync_runtime_providers")["ok"]);

    auto stopped = tw_test::block_on(core::manager::lifecycle::stop_core(manager()));
    ASSERT_TRUE(stopped) << stopped.error().chained();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
    EXPECT_EQ(views().back()["mode"], "NotRunning");
    EXPECT_FALSE(core::service::owner_session_record());
    state = service_state();
    EXPECT_TRUE(state["session_token"].is_null());
    EXPECT_TRUE(state["core_pid"].is_null());
}

TEST_F(ServiceCoreTest, RefusalsDecideBetweenRetryFallbackAndStop) {
    set_runtime("mixed-port: 0\n");
    // 1004: one attempt, no Sidecar in its place.
    refuse_starts(1004, "owner rejected");
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(),
              fmt::format("failed to start Service core at {} (code 1004): owner rejected",
                          (core_dir_ / "pelmar-mihomo").string()));
    const auto* refusal = s.error().find_tag<core::service::ServiceStartRefusal>();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(
        refusal->debug_text(),
        fmt::format(
            R"(ServiceStartRefusal {{ code: 1004, core_path: "{}", message: "owner rejected" }})",
            (core_dir_ / "pelmar-mihomo").string()));
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);

    // 1005: five attempts 300 ms apart on the clock, the refusal in the run state, and no
    // Sidecar in the service's place.
    {
        refuse_starts(1005, "bad protocol");
        tw_test::block_on(core::runstate::refresh_service_state());
        const auto before = standin_get("/__standin/requests").size();
        base::ScopedTimeSource manual(clock_);
        const auto t0 = clock_.now();
        s = drive(core::manager::lifecycle::start_core(manager()), std::chrono::milliseconds(50));
        ASSERT_FALSE(s);
        EXPECT_GE(clock_.now() - t0, 4 * core::service::kStartPause);
        std::size_t starts = 0;
        auto all = standin_get("/__standin/requests");
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i]["path"] == "/ruruv/start") ++starts;
        EXPECT_EQ(starts, 5u);
        const auto snap = core::runstate::snapshot();
        EXPECT_EQ(snap.service.kind, ServiceHealthKind::Unavailable);
        EXPECT_EQ(snap.service.reason, s.error().message());
        EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
    }

    // 1003: the repair notice is set once, and the Sidecar takes over.
    refuse_starts(1003, "core not approved");
    tw_test::block_on(core::runstate::refresh_service_state());
    s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Sidecar);
    EXPECT_TRUE(manager().notices().take_repair_required());
    EXPECT_FALSE(manager().notices().take_repair_required());
    auto notice = manager().notices().take_service_failure();
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("(code 1003): core not approved"), std::string::npos) << *notice;
    EXPECT_FALSE(core::service::owner_session_record());
}

TEST_F(ServiceCoreTest, OwnerLossAndRecovery) {
    set_runtime("mixed-port: 0\n");
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    const auto mine = core::service::owner_session_record()->first;

    // Another start takes the core over: the service now names another owner session.
    auto id = core::owner_identity::load_or_create_owner_token().value();
    const fs::path runtime_file = home_->path() / "tarnwick.yaml";
    auto prepared = tw_test::block_on(core::service::prepare_service_runtime(runtime_file)).value();
    const auto creds = core::service::to_credentials(id);
    ipc::StartRuruvRequest takeover{prepared, std::string(64, 'a'), std::nullopt};
    auto other = tw_test::block_on(ipc::client::start_ruruv(creds, takeover));
    ASSERT_TRUE(other);
    ASSERT_EQ(other->code, 0);
    EXPECT_NE(service_state()["active_generation"], mine.generation);

    // The owner monitor notices at its next sample and recovers: no session, no core mode.
    base::ScopedTimeSource manual(clock_);
    core::service::start_owner_monitor(manager());
    monitor_until_service_mode_ends();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
    // The view of the new mode is published after the mode itself changed.
    EXPECT_TRUE(tw_test::eventually([&] { return views().back()["mode"] == "NotRunning"; }))
        << views().back().dump();
    EXPECT_FALSE(core::service::owner_session_record());
    // The recovery cleared the local setting, never the service's.
    EXPECT_TRUE(service_state()["system_proxy"].is_null());

    // A start afterwards takes the core back through the service.
    s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Service);
    EXPECT_EQ(service_state()["session_token"], core::service::owner_session_record()->first.token);

    // A stop refused as displaced runs the same recovery and reports the service's text.
    takeover.proposed_session_token = std::string(64, 'b');
    other = tw_test::block_on(ipc::client::start_ruruv(creds, takeover));
    ASSERT_TRUE(other);
    auto stopped = tw_test::block_on(core::manager::lifecycle::stop_core(manager()));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "owner session was replaced");
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
    EXPECT_FALSE(core::service::owner_session_record());
}

// A core that dies under the service, the owner session still its: three samples without
// a core end service mode and report the dead core to the user.
TEST_F(ServiceCoreTest, ACoreThatDiesUnderTheServiceIsReported) {
    set_runtime("mixed-port: 0\n");
    // Declared before the announcer, which calls into them from the runtime's thread.
    std::vector<std::string> notices;
    std::mutex notices_mutex;
    tw_test::TestAnnouncer announcer;
    announcer.notice = [&](std::string_view status, std::string) {
        std::lock_guard l(notices_mutex);
        notices.emplace_back(status);
    };
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    const pid_t core = service_state()["core_pid"].get<pid_t>();
    ::kill(core, SIGKILL);
    ASSERT_TRUE(tw_test::eventually([&] { return service_state()["core_pid"].is_null(); }));

    base::ScopedTimeSource manual(clock_);
    core::service::start_owner_monitor(manager());
    monitor_until_service_mode_ends();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
    EXPECT_TRUE(tw_test::eventually([&] { return manager().core_failure().has_value(); }));
    auto failure = manager().core_failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, core::manager::CoreFailure::Kind::ServiceCoreStopped);
    EXPECT_EQ(failure->detail, "service state Running, 0 restarts, last exit: killed by signal 9");
    // The notice follows the recorded failure.
    EXPECT_TRUE(tw_test::eventually([&] {
        std::lock_guard l(notices_mutex);
        return !notices.empty();
    }));
    std::lock_guard l(notices_mutex);
    EXPECT_EQ(notices, std::vector<std::string>{"core_start::error"});
    EXPECT_FALSE(core::service::owner_session_record());
}

// The service itself gone, its core with it: three unanswered samples and a core that does
// not answer either end service mode as a transport failure.
TEST_F(ServiceCoreTest, AServiceThatStopsAnsweringEndsServiceModeAsATransportFailure) {
    set_runtime("mixed-port: 0\n");
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    const pid_t core = service_state()["core_pid"].get<pid_t>();
    ::kill(service_pid_, SIGKILL);
    ::waitpid(service_pid_, nullptr, 0);
    service_pid_ = 0;
    ::kill(core, SIGKILL);
    ASSERT_TRUE(wait_process_gone(core, std::chrono::seconds(10)));

    base::ScopedTimeSource manual(clock_);
    core::service::start_owner_monitor(manager());
    const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (core::runstate::running_mode() == core::runstate::RunningMode::Service &&
           std::chrono::steady_clock::now() < hang) {
        if (clock_.sleepers() == 1) clock_.advance(core::service::kOwnerMonitorPeriod);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::NotRunning);
    auto snap = core::runstate::snapshot();
    EXPECT_EQ(snap.service.kind, ServiceHealthKind::Unavailable);
    EXPECT_EQ(snap.service.reason,
              "service control IPC unavailable after sustained transport failure");
    EXPECT_FALSE(core::service::owner_session_record());
    EXPECT_FALSE(manager().core_failure());
}

// The tray's core log while the service runs the core: the service's log is fetched into
// the service log directory and a copy of it opened.
TEST_F(ServiceCoreTest, TheTraysCoreLogOpensTheServiceCoresLog) {
    set_runtime("mixed-port: 0\n");
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    ASSERT_TRUE(tw_test::eventually([&] { return !service_state()["log"].empty(); }))
        << service_state().dump();
    tw_test::RecordingOpener opener;
    base::ScopedInstall<platform::Opener> opener_slot(platform::opener, opener);
    auto opened = tw_test::block_on(core::tray::open_core_log());
    ASSERT_TRUE(opened) << opened.error().chained();
    ASSERT_EQ(opener.calls().size(), 1u);
    const auto copy = opener.calls()[0].path;
    const auto logs = utils::dirs::service_log_dir().value();
    EXPECT_EQ(copy.parent_path(), logs / "temp");
    const std::string text = read_file(copy);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text, read_file(logs / "service_latest.log"));
    const std::string first = service_state()["log"][0].get<std::string>();
    EXPECT_NE(text.find(first), std::string::npos) << text;
}

// The log-file limits of the settings reach the service's own writer while it runs the core.
TEST_F(ServiceCoreTest, LogFileLimitsReachTheServicesWriter) {
    tw_test::LogCapture log;  // the log pipeline the rotation changes
    set_runtime("mixed-port: 0\n");
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    config::pelmar::IPelmar p;
    p.app_log_max_size = 64;
    p.app_log_max_count = 4;
    cmd::pelmar::Transaction transaction;
    const cmd::pelmar::Context settings{transaction};
    auto patched = tw_test::block_on(cmd::pelmar::patch_pelmar_config(settings, std::move(p)));
    ASSERT_TRUE(patched) << patched.error().detail;
    EXPECT_EQ(service_state()["writer"],
              nlohmann::json({{"directory", ""}, {"max_log_files", 4}, {"max_log_size", 65536}}));
}

TEST_F(ServiceCoreTest, SidecarHandsOverOnceTheServiceIsReadyAndRemovalContinuesAsSidecar) {
    set_runtime("mixed-port: 0\n");
    tw_test::TestChain chain;
    generate_chosen_runtime(chain);
    // The service is not there yet: the Sidecar runs.
    ASSERT_TRUE(ipc::scm::unregister_service(ipc::kServiceName));
    tw_test::block_on(core::runstate::refresh_service_state());
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    ASSERT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Sidecar);

    // TUN wanted and the service ready: one attempt moves the core over.
    set_tun(true);
    register_service();
    auto handed = tw_test::block_on(core::manager::lifecycle::handoff_body(manager()));
    EXPECT_EQ(handed, core::manager::lifecycle::HandoffOutcome::Finished);
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Service);
    EXPECT_TRUE(service_state()["core_pid"].is_number());
    const auto modes = published_modes();
    ASSERT_GE(modes.size(), 2u);
    EXPECT_EQ(modes.back(), "Service");

    // Removing the service stops its core and goes on as Sidecar.
    set_tun(false);
    auto r = invoke_command("uninstall_service");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(core::runstate::running_mode(), core::runstate::RunningMode::Sidecar);
    EXPECT_EQ(health(), ServiceHealthKind::NotInstalled);
    EXPECT_FALSE(core::service::owner_session_record());
}

}  // namespace
}  // namespace manager_test
