// Service mode against the stand-in service and the stand-in tool programs: the run state
// the probes record, install, uninstall, repair and reinstall through the commands with
// the elevation launcher in between, the owner identity the service accepts, and the
// user's core lock that keeps a second core of the same user from starting.
#include "service_mode_fixture.hpp"

namespace manager_test {
namespace {

TEST_F(ServiceModeTest, RefreshRecordsRegistrationVersionAndCore) {
    // Not registered: NotInstalled, and a repeat changes and publishes nothing.
    EXPECT_EQ(tw_test::block_on(core::runstate::refresh_service_state(run_state())).kind,
              ServiceHealthKind::NotInstalled);
    const auto published = views().size();
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    EXPECT_EQ(views().size(), published);

    register_service();
    EXPECT_EQ(tw_test::block_on(core::runstate::refresh_service_state(run_state())).kind,
              ServiceHealthKind::Ready);
    EXPECT_TRUE(core::runstate::service_usable(run_state().snapshot()));
    EXPECT_EQ(views().back()["serviceUsable"], true);

    service_control("/__standin/version", {{"build_version", "2.7.8"},
                                           {"protocol", {{"epoch", 2}, {"revision", 6}}},
                                           {"min_client_revision", 6}});
    EXPECT_EQ(tw_test::block_on(core::runstate::refresh_service_state(run_state())).kind,
              ServiceHealthKind::VersionMismatch);
    auto probe = tw_test::block_on(core::runstate::probe_service_ready(run_state()));
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().message(),
              "Service helper version or protocol mismatch: client requires service version "
              "2.7.7 with epoch 2 revision >= 5, service reports epoch 2 revision 6 (build "
              "2.7.8). Choose Reinstall to uninstall the existing service and install the "
              "required version");
    EXPECT_FALSE(core::runstate::service_usable(run_state().snapshot()));

    // A usable service that does not have the selected core approved.
    service_control("/__standin/version", {{"build_version", "2.7.7"},
                                           {"protocol", {{"epoch", 2}, {"revision", 6}}},
                                           {"min_client_revision", 6}});
    fs::remove(service_cores_ / "pelmar-mihomo-alpha");
    set_core("pelmar-mihomo-alpha");
    auto h = tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    EXPECT_EQ(h.kind, ServiceHealthKind::Unavailable);
    EXPECT_EQ(h.reason,
              "the selected approved core is missing or does not match; reinstall the service "
              "to repair it");

    // Stopped and no longer started with the system.
    stop_service();
    ipc::scm::ServiceRecord stopped;
    stopped.state = 1;
    stopped.auto_start = false;
    ASSERT_TRUE(registry().register_service(ipc::kServiceName, stopped));
    h = tw_test::block_on(core::runstate::refresh_service_state(run_state()));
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
    const auto places = core::service::service_places();
    auto status = tw_test::block_on(ipc::client::get_status(places, creds));
    ASSERT_TRUE(status) << status.error().chained();
    EXPECT_EQ(status->code, 0) << status->message;

    auto forged = creds;
    forged.token = std::string(64, '0');
    auto refused = tw_test::block_on(ipc::client::get_status(places, forged));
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
    auto started = tw_test::block_on(ipc::client::start_ruruv(places, creds, start));
    ASSERT_TRUE(started) << started.error().chained();
    ASSERT_EQ(started->code, 0) << started->message;
    core::service::store_owner_session({*token, started->data->session.generation}, {});
    auto session = core::service::owner_session();
    ASSERT_TRUE(session);
    auto wrong = core::service::to_wire(*session);
    wrong.token = std::string(64, 'f');
    auto stale = tw_test::block_on(ipc::client::stop_ruruv(places, creds, wrong));
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->code, 1008);
    auto stopped =
        tw_test::block_on(ipc::client::stop_ruruv(places, creds, core::service::to_wire(*session)));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->code, 0) << stopped->message;
}

TEST_F(ServiceModeTest, InstallMakesTheServiceUsableThroughTheElevationLauncher) {
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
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
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    ASSERT_TRUE(run_state().allow_sidecar());
    ::setenv("STANDIN_ELEVATION", "refuse", 1);
    auto r = invoke_command("install_service");
    ASSERT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"]["code"], "SERVICE_INSTALL_FAILED");
    EXPECT_NE(r["error"]["detail"].get<std::string>().find("install service failed"),
              std::string::npos);
    EXPECT_NE(r["error"]["detail"].get<std::string>().find("Request dismissed"), std::string::npos);
    // Nothing was registered; the Sidecar choice made before the install is back.
    EXPECT_EQ(health(), ServiceHealthKind::NotInstalled);
    auto snap = run_state().snapshot();
    EXPECT_TRUE(snap.sidecar_allowed);
    EXPECT_FALSE(snap.pending_action);
    EXPECT_FALSE(snap.op_in_flight);
    for (const auto& run : tool_runs()) EXPECT_NE(run["tool"], "install");

    // The uninstaller refused the same way reports the launcher's status.
    register_service();
    const core::service::ServiceHealth uninstall{
        core::runstate::ServiceReadinessKind::UninstallRequired, {}};
    auto u = tw_test::block_on(core::service::run_privileged_service_action(
        run_state(), uninstall, manager().configuration().core_dir()));
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().chained(),
              "uninstall service failed: failed to uninstall service with status 126");
    EXPECT_TRUE(registry().open_service(ipc::kServiceName).value().has_value());
}

TEST_F(ServiceModeTest, AnInstalledServiceThatNeverAnswersEndsTheWaitAfterItsProbes) {
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    ASSERT_TRUE(run_state().allow_sidecar());
    // Registered as another process: the socket's server is never the registered service.
    ::setenv("STANDIN_SERVICE_PID", "1", 1);
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    const core::service::ServiceHealth install{
        core::runstate::ServiceReadinessKind::InstallRequired, {}};
    auto r = drive(core::service::run_privileged_service_action(
                       run_state(), install, manager().configuration().core_dir()),
                   std::chrono::milliseconds(500));
    manual_.reset();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "service IPC did not become available");
    auto snap = run_state().snapshot();
    EXPECT_EQ(snap.service.kind, ServiceHealthKind::Unavailable);
    EXPECT_TRUE(snap.service.reason.starts_with("service IPC did not become available: "))
        << snap.service.reason;
    // The Sidecar chosen before the install is chosen again.
    EXPECT_TRUE(snap.sidecar_allowed);
    EXPECT_FALSE(snap.pending_action);
}

TEST_F(ServiceModeTest, RejectedCoresContinueAsSidecarOthersFailWithTheCommandsCode) {
    set_runtime("mixed-port: 0\n");
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    ::setenv("STANDIN_INSTALL_MODE", "reject", 1);
    auto r = invoke_command("install_service");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["value"]["status"], "sidecar");
    EXPECT_EQ(r["value"]["reason"],
              "pelmar-mihomo: signature is not trusted\npelmar-mihomo-alpha: signature is not "
              "trusted");
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Sidecar);

    ::setenv("STANDIN_INSTALL_MODE", "missing", 1);
    r = invoke_command("reinstall_service");
    ASSERT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"]["code"], "SERVICE_REINSTALL_FAILED");
    EXPECT_NE(r["error"]["detail"].get<std::string>().find(
                  "installation finished without satisfying the requested service and cores"),
              std::string::npos);
    // The reinstall stopped the core first, and no fallback followed.
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
}

// After the service refused the cores, a Sidecar that cannot start either fails the command
// with the continuation's own code.
TEST_F(ServiceModeTest, ASidecarThatCannotStartAfterARefusalFailsWithTheContinuationsCode) {
    set_runtime("mixed-port: 0\n");
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    ::setenv("STANDIN_INSTALL_MODE", "reject", 1);
    set_core("missing-core");
    auto r = invoke_command("install_service");
    ASSERT_FALSE(r["ok"]) << r.dump();
    EXPECT_EQ(r["error"]["code"], "SERVICE_SIDECAR_FAILED") << r.dump();
    EXPECT_NE(r["error"]["detail"].get<std::string>().find("missing-core"), std::string::npos)
        << r.dump();
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
}

// The service and its tools are outside programs: without them the actions say which are
// missing and where they were looked for, and launch nothing.
TEST_F(ServiceModeTest, MissingServiceProgramsAreNamedWithWhereTheyAreLookedFor) {
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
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
    auto op = run_state().begin_service_operation();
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
    EXPECT_EQ(run_state().snapshot().pending_action, std::nullopt);
}

TEST_F(ServiceModeTest, UninstallMovesTheCoreToTheSidecar) {
    set_runtime("mixed-port: 0\n");
    tw_test::TestChain chain;
    generate_chosen_runtime(chain);
    register_service();
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    ASSERT_EQ(health(), ServiceHealthKind::Ready);
    auto r = invoke_command("uninstall_service");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(health(), ServiceHealthKind::NotInstalled);
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Sidecar);
    EXPECT_FALSE(registry().open_service(ipc::kServiceName).value().has_value());
    EXPECT_EQ(views().back()["mode"], "Sidecar");

    // A failing uninstaller: nothing is removed and no core runs afterwards.
    register_service();
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    ::setenv("STANDIN_UNINSTALL_EXIT", "3", 1);
    r = invoke_command("uninstall_service");
    ASSERT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"]["code"], "SERVICE_UNINSTALL_FAILED");
    EXPECT_EQ(r["error"]["detail"],
              "uninstall service failed: failed to uninstall service with status 3");
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
    EXPECT_TRUE(registry().open_service(ipc::kServiceName).value().has_value());
}

TEST_F(ServiceModeTest, AServiceStartFailureFallsBackToTheSidecarWithItsNotice) {
    set_runtime("mixed-port: 0\n");
    register_service();
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    road_->start_fn = []() -> boost::asio::awaitable<base::Status> {
        co_return base::fail("the service refused the start");
    };
    // The fallback's check gives the service one second to answer before it takes the
    // registration's word, which says running: on the manual clock, standing until the
    // Sidecar that the checks let through answers, a late answer still counts.
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    auto s = drive(core::manager::lifecycle::start_core(manager()), std::chrono::milliseconds(100),
                   [&] { return !core_spawned() || !socket_answers(); });
    manual_.reset();
    ASSERT_TRUE(s) << s.error().chained();
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Sidecar);
    auto notice = manager().notices().take_service_failure();
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, "the service refused the start");
    EXPECT_TRUE(run_state().snapshot().sidecar_allowed);
}

TEST_F(ServiceModeTest, ACoreOfAnotherUserLeavesTheSidecarStartAlone) {
    set_runtime("mixed-port: 0\n");
    const pid_t other = start_outside_core(65534);
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Sidecar);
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
                              core::runstate::refresh_service_state(run_state()),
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
        ASSERT_TRUE(registry().register_service(ipc::kServiceName, rec));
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
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Sidecar);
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
    auto hung =
        drive(core::runstate::refresh_service_state(run_state()), std::chrono::milliseconds(10));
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
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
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
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Sidecar);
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
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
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

}  // namespace
}  // namespace manager_test
