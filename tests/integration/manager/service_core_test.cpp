// Service mode with the core run by the stand-in service: the start and stop through it,
// its refusals, the owner's loss and recovery, a core or a service that dies, the core's
// log, and the hand-over between the sidecar and the service.
#include "service_mode_fixture.hpp"

namespace manager_test {
namespace {

class ServiceCoreTest : public ServiceModeTest {
  protected:
    void SetUp() override {
        ServiceModeTest::SetUp();
        if (IsSkipped()) return;
        stop_service();
        service_cores_ = core_dir_;
        start_service();
        road_ = nullptr;
        real_.emplace(*configuration_, *proxy_, run_state(), manager().client());
        register_service();
        tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    }
    void TearDown() override {
        if (run_state().running_mode() != core::runstate::RunningMode::NotRunning)
            (void)tw_test::block_on(core::manager::lifecycle::stop_core(manager()));
        // Monitors still asleep end at their next wake-up.
        manager().owner_monitor_generation().fetch_add(1);
        real_.reset();
        ServiceModeTest::TearDown();
    }
    nlohmann::json service_state() { return standin_get("/__standin/state"); }
    // Moves the owner monitor's clock on until service mode ends, however slow the machine;
    // the limit only ends a hang. The clock moves exactly to the earliest wait on it, one
    // period away at most (the monitor's sleep, or a pause of its recovery), unless it is the
    // limit a status request out now would have parked, counted from now since the clock moves
    // only here: moving to it would time the request out (the request's own deadline lies
    // beyond the period). A later wait beside the monitor's, one a slow start left behind, is
    // passed by the monitor's periods.
    void monitor_until_service_mode_ends() {
        const auto attempt_limit =
            tw_test::block_on(ipc::client::current_ipc_config()).default_timeout;
        const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (run_state().running_mode() == core::runstate::RunningMode::Service &&
               std::chrono::steady_clock::now() < hang) {
            const auto now = clock_.now();
            const auto next = clock_.next_deadline();
            if (next && *next <= now + core::service::kOwnerMonitorPeriod &&
                *next != now + attempt_limit)
                clock_.advance(*next - now);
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
        auto& rt = tw_test::block_on(tw_test::own_config().records())->runtime;
        rt.edit_draft([&](config::runtime::IRuntime& r) { r.config = *value.as_mapping(); });
        rt.apply();
    }

    // A manager over the real service road, installed over the fixture's own.
    struct ServiceManager {
        // Over the fixture's client of the stand-in core.
        ServiceManager(core::manager::Configuration& configuration,
                       core::proxy_control::SystemProxy& proxy, core::runstate::RunState& run_state,
                       std::shared_ptr<dravlin::mihomo::Mihomo> client)
            : validator(interpreter, road, configuration, notices),
              manager(configuration, road, execution, proxy, run_state, validator, port,
                      tw_test::chosen_chain(), notices, tw_test::test_runtime(),
                      std::move(client)) {}
        core::notify::handle::Handle notices{tw_test::test_runtime()};
        core::service::ServiceModeRoad road{manager};
        core::manager::UserExecution execution;
        core::validate::InterpreterCheck interpreter;
        core::validate::Validator validator;
        core::port::PortFallback port{validator, tw_test::chosen_chain(), tw_test::test_runtime()};
        core::manager::CoreManager manager;
        tw_test::LatestManager latest{manager};
    };
    std::optional<ServiceManager> real_;
};

TEST_F(ServiceCoreTest, StartStageProxyCopiesAndStopThroughTheService) {
    set_runtime("mixed-port: 0\n");
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Service);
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
    auto mihomo = manager().client();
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
    auto cleared = tw_test::block_on(
        core::proxy_control::clear_system_proxy(managed_->sysopt, manager().run_state()));
    ASSERT_TRUE(cleared) << cleared.error().chained();
    EXPECT_EQ(service_state()["system_proxy"], "disabled");

    // Provider caches the service's core downloaded come back into the app home; one the
    // service does not have yet stays pending.
    commit_runtime(
        "proxy-providers:\n"
        "  ready:\n    type: http\n    url: http://example.invalid/a\n    path: ./proxies/a.yaml\n"
        "  later:\n    type: http\n    url: http://example.invalid/b\n    path: "
        "./proxies/b.yaml\n");
    auto& rt = tw_test::block_on(tw_test::own_config().records())->runtime;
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
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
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
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);

    // 1005: five attempts 300 ms apart on the clock, the refusal in the run state, and no
    // Sidecar in the service's place.
    {
        refuse_starts(1005, "bad protocol");
        tw_test::block_on(core::runstate::refresh_service_state(run_state()));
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
        const auto snap = run_state().snapshot();
        EXPECT_EQ(snap.service.kind, ServiceHealthKind::Unavailable);
        EXPECT_EQ(snap.service.reason, s.error().message());
        EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
    }

    // 1003: the repair notice is set once, and the Sidecar takes over.
    refuse_starts(1003, "core not approved");
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Sidecar);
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
    auto prepared = tw_test::block_on(core::service::prepare_service_runtime(
                                          tw_test::own_config(),
                                          manager().configuration().core_dir(), runtime_file))
                        .value();
    const auto creds = core::service::to_credentials(id);
    const auto places = core::service::service_places();
    ipc::StartRuruvRequest takeover{prepared, std::string(64, 'a'), std::nullopt};
    auto other = tw_test::block_on(ipc::client::start_ruruv(places, creds, takeover));
    ASSERT_TRUE(other);
    ASSERT_EQ(other->code, 0);
    EXPECT_NE(service_state()["active_generation"], mine.generation);

    // The owner monitor notices at its next sample and recovers: no session, no core mode.
    base::ScopedTimeSource manual(clock_);
    // A wait the start left behind that reaches the clock only now, as on a slow run (the
    // provider copy's delay): it stays parked beside the monitor.
    const auto begun = clock_.sleeps_begun();
    base::runtime().spawn(base::sleep_for(core::service::kProviderSyncAfterStart));
    ASSERT_TRUE(tw_test::eventually([&] { return clock_.sleeps_begun() > begun; }));
    core::service::start_owner_monitor(manager());
    monitor_until_service_mode_ends();
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
    // The view of the new mode is published after the mode itself changed.
    EXPECT_TRUE(tw_test::eventually([&] { return views().back()["mode"] == "NotRunning"; }))
        << views().back().dump();
    EXPECT_FALSE(core::service::owner_session_record());
    // The recovery cleared the local setting, never the service's.
    EXPECT_TRUE(service_state()["system_proxy"].is_null());

    // A start afterwards takes the core back through the service.
    s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Service);
    EXPECT_EQ(service_state()["session_token"], core::service::owner_session_record()->first.token);

    // A stop refused as displaced runs the same recovery and reports the service's text.
    takeover.proposed_session_token = std::string(64, 'b');
    other = tw_test::block_on(ipc::client::start_ruruv(places, creds, takeover));
    ASSERT_TRUE(other);
    auto stopped = tw_test::block_on(core::manager::lifecycle::stop_core(manager()));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "owner session was replaced");
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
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
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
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
    // The clock moves on whenever anything waits on it, until service mode ends; the limit
    // only ends a hang. With the service and its core gone, a time limit that runs out early
    // ends in the same unanswered sample or unanswering core, and the tasks the start left
    // behind (the provider copy's delay, the first monitor) may reach their waits only now,
    // on a loaded machine, beside the monitor's.
    const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (run_state().running_mode() == core::runstate::RunningMode::Service &&
           std::chrono::steady_clock::now() < hang) {
        if (clock_.sleepers() > 0) clock_.advance(core::service::kOwnerMonitorPeriod);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::NotRunning);
    auto snap = run_state().snapshot();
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
    auto opened = tw_test::block_on(core::tray::open_core_log(manager(), opener));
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
    cmd::pelmar::Transaction transaction{effects()};
    const cmd::pelmar::Context settings{transaction, tw_test::own_config()};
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
    ASSERT_TRUE(registry().unregister_service(ipc::kServiceName));
    tw_test::block_on(core::runstate::refresh_service_state(run_state()));
    auto s = tw_test::block_on(core::manager::lifecycle::start_core(manager()));
    ASSERT_TRUE(s) << s.error().chained();
    ASSERT_EQ(run_state().running_mode(), core::runstate::RunningMode::Sidecar);

    // TUN wanted and the service ready: one attempt moves the core over.
    set_tun(true);
    register_service();
    auto handed = tw_test::block_on(core::manager::lifecycle::handoff_body(manager()));
    EXPECT_EQ(handed, core::manager::lifecycle::HandoffOutcome::Finished);
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Service);
    EXPECT_TRUE(service_state()["core_pid"].is_number());
    const auto modes = published_modes();
    ASSERT_GE(modes.size(), 2u);
    EXPECT_EQ(modes.back(), "Service");

    // Removing the service stops its core and goes on as Sidecar.
    set_tun(false);
    auto r = invoke_command("uninstall_service");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(run_state().running_mode(), core::runstate::RunningMode::Sidecar);
    EXPECT_EQ(health(), ServiceHealthKind::NotInstalled);
    EXPECT_FALSE(core::service::owner_session_record());
}

}  // namespace
}  // namespace manager_test
