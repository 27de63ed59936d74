#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/manager/sidecar.hpp"
#include "core/runstate/state.hpp"
#include "fixture.hpp"
#include "logging/core_log.hpp"
#include "logging/pipeline.hpp"
#include "platform/process_sidecar.hpp"
#include "platform/user_identity.hpp"
#include "utils/dirs.hpp"

namespace manager_test {
namespace {

using core::manager::CoreManager;
using core::manager::RunningMode;
namespace lifecycle = core::manager::lifecycle;

TEST_F(ManagerTest, StartAndStopShowEachStepAndLeaveNoCore) {
    set_runtime("mode: rule\ntun:\n  stack: gvisor\n  enable: true\n");
    auto started = tw_test::block_on(lifecycle::start_core(manager()));
    ASSERT_TRUE(started.has_value()) << started.error().chained();

    auto& m = manager();
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_TRUE(run_state().core_running());
    EXPECT_EQ(m.generation(), 3u);
    auto pid = sidecar_pid();
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(process_alive(static_cast<int>(*pid)));
    auto view = views().back();
    EXPECT_EQ(view["mode"], "Sidecar");
    EXPECT_EQ(view["service"], "notInstalled");
    EXPECT_EQ(view["serviceNeedsAttention"], false);

    // The command line the core was given: a Linux core serves its controller only on the
    // Unix socket flag, and no Windows pipe access rules are passed.
    auto launch = core_control("GET", "/__launch");
    auto home = home_->path().string();
    nlohmann::ordered_json expected_args = {
        "-d", home, "-f", home + "/tarnwick.yaml", "-ext-ctl-unix", socket_path().string()};
    EXPECT_EQ(launch["args"], expected_args);
    EXPECT_TRUE(launch["sddl"].is_null()) << launch.dump();
    EXPECT_EQ(launch["pid"], *pid);

    // Not elevated: the file the core runs has TUN off, the rest kept in place.
    auto runtime = home_->read("tarnwick.yaml");
    EXPECT_NE(runtime.find("stack: gvisor"), std::string::npos) << runtime;
    EXPECT_NE(runtime.find("enable: false"), std::string::npos) << runtime;
    EXPECT_LT(runtime.find("stack"), runtime.find("enable")) << runtime;

    // The system proxy followed the ready core.
    EXPECT_EQ(proxy_->calls(), (std::vector<std::string>{"update", "refresh"}));

    auto stopped = tw_test::block_on(lifecycle::stop_core(manager()));
    ASSERT_TRUE(stopped.has_value()) << stopped.error().chained();
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
    EXPECT_FALSE(run_state().core_running());
    EXPECT_EQ(m.generation(), 4u);
    EXPECT_FALSE(sidecar_pid().has_value());
    EXPECT_TRUE(wait_process_gone(static_cast<int>(*pid), std::chrono::seconds(5)));
    EXPECT_TRUE(processes_of(core_dir_ / "pelmar-mihomo").empty());
    // The proxy was cleared before the core went.
    EXPECT_EQ(proxy_->calls(), (std::vector<std::string>{"update", "refresh", "clear"}));
    EXPECT_EQ(published_modes(), (std::vector<std::string>{"NotRunning", "Sidecar", "NotRunning"}));
    EXPECT_EQ(views().back()["mode"], "NotRunning");
    EXPECT_TRUE(logging::core_logs_snapshot().empty());
}

// Uses only what a real core does too, so it also runs against one (TARNWICK_REAL_CORE).
TEST_F(ManagerTest, AnyCoreStartsOnItsSocketAndStopsOnSigterm) {
    auto started = tw_test::block_on(lifecycle::start_core(manager()));
    ASSERT_TRUE(started.has_value()) << started.error().chained();
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    const auto pid = static_cast<int>(*sidecar_pid());
    EXPECT_EQ(processes_of(core_dir_ / "pelmar-mihomo"), std::vector<int>{pid});
    // The readiness probe was answered on the Unix socket named on the command line.
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0, nul; (nul = raw.find('\0', at)) != std::string::npos; at = nul + 1)
        args.push_back(raw.substr(at, nul - at));
    auto flag = std::find(args.begin(), args.end(), "-ext-ctl-unix");
    ASSERT_NE(flag, args.end()) << raw;
    ASSERT_NE(flag + 1, args.end());
    EXPECT_EQ(*(flag + 1), socket_path().string());
    EXPECT_EQ(std::find(args.begin(), args.end(), "-ext-ctl-pipe"), args.end()) << raw;
    EXPECT_TRUE(socket_answers());

    auto stopped = tw_test::block_on(lifecycle::stop_core(manager()));
    ASSERT_TRUE(stopped.has_value()) << stopped.error().chained();
    EXPECT_TRUE(wait_process_gone(pid, std::chrono::seconds(5)));
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
}

TEST_F(ManagerTest, ConfiguredCoreNameChoosesTheExecutable) {
    set_core("pelmar-mihomo-alpha");
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())).has_value());
    auto pid = sidecar_pid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(processes_of(core_dir_ / "pelmar-mihomo-alpha"),
              std::vector<int>{static_cast<int>(*pid)});
    ASSERT_TRUE(tw_test::block_on(lifecycle::stop_core(manager())).has_value());

    set_core("no-such-core");
    auto failed = tw_test::block_on(lifecycle::start_core(manager()));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with(
        "failed to build sidecar command for core no-such-core: "))
        << failed.error().chained();
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
}

TEST_F(ManagerTest, CoreThatAnswersLateIsReadyWithinItsWindow) {
    set_runtime("x-standin-ready-delay-ms: 300\n");
    auto started = tw_test::block_on(lifecycle::start_core(manager()));
    ASSERT_TRUE(started.has_value()) << started.error().chained();
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    bool probed = false;
    for (auto& r : core_control("GET", "/__requests"))
        probed |= r["method"] == "GET" && r["path"] == "/version";
    EXPECT_TRUE(probed);
}

// The probes count from the moment the core's socket is there: a core still busy long after
// thirty probes would have run out is ready once it opens its controller. The socket a killed
// core left behind does not pass for it.
TEST_F(ManagerTest, CoreThatOpensItsControllerLateIsReadyOnceItDoes) {
    {
        boost::asio::io_context io;
        boost::asio::local::stream_protocol::acceptor left(
            io, boost::asio::local::stream_protocol::endpoint(socket_path().string()));
    }
    ASSERT_TRUE(fs::exists(socket_path()));
    const auto open = home_->root() / "open-controller";
    set_runtime("x-standin-ready-file: " + open.string() + "\n");
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    std::optional<std::chrono::steady_clock::time_point> spawned;
    auto started = drive(lifecycle::start_core(manager()), std::chrono::milliseconds(100), [&] {
        if (!core_spawned()) return false;
        if (!spawned) spawned = clock_.now();
        if (clock_.now() - *spawned < std::chrono::seconds(10)) return false;
        if (!fs::exists(open)) tw_test::write_file(open, "");
        return !socket_answers();
    });
    ASSERT_TRUE(started.has_value()) << started.error().chained();
    ASSERT_TRUE(spawned);
    EXPECT_GE(clock_.now() - *spawned, std::chrono::seconds(10));
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
}

// Whether SIGTERM was sent to `pid` and it has not taken it yet.
bool term_pending(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long term = 1ull << (SIGTERM - 1);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
        if (std::stoull(line.substr(line.find(':') + 1), nullptr, 16) & term) return true;
    }
    return false;
}

TEST_F(ManagerTest, CoreThatNeverAnswersIsStoppedAfterItsWindowAndNamedUnreachable) {
    const auto signals = home_->root() / "signals.log";
    set_runtime("x-standin-ready-delay-ms: -1\nx-standin-signal-log: " + signals.string() + "\n");
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    const auto before = clock_.now();
    // Once the core is sent its SIGTERM the clock stays until it is gone, so its clean end is
    // not raced by the grace running out on a loaded machine. The signal counts from the
    // moment it is pending: a core waiting to be scheduled has not written its line yet.
    auto started = drive(lifecycle::start_core(manager()), std::chrono::milliseconds(100), [&] {
        const auto pid = sidecar_pid();
        return pid && (fs::exists(signals) || term_pending(*pid));
    });
    ASSERT_FALSE(started.has_value());
    const std::string& message = started.error().message();
    EXPECT_TRUE(message.starts_with("Mihomo API did not become ready: the core (PID ")) << message;
    EXPECT_NE(message.find("is unreachable on its controller socket " + socket_path().string()),
              std::string::npos)
        << message;
    // The core's own last lines come with it.
    EXPECT_NE(message.find("the core's last output:\n"), std::string::npos) << message;
    EXPECT_NE(message.find("Start initial configuration in progress"), std::string::npos)
        << message;
    EXPECT_NE(started.error().find_tag<core::manager::CoreUnreachable>(), nullptr);
    // Stopped with SIGTERM, not killed: it ended on its own.
    EXPECT_EQ(tw_test::read_file(signals), "TERM\nexit\n");
    // The wait for its socket, then thirty probes and twenty-nine pauses between them.
    EXPECT_GE(clock_.now() - before,
              core::manager::state::kControllerOpenLimit + std::chrono::milliseconds(2900));
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
    // A core that never became ready was never shown as the running Sidecar.
    const auto modes = published_modes();
    EXPECT_EQ(std::count(modes.begin(), modes.end(), "Sidecar"), 0);
    EXPECT_EQ(manager().generation() & 1, 0u);
    EXPECT_TRUE(processes_of(core_dir_ / "pelmar-mihomo").empty());
    EXPECT_TRUE(proxy_->calls() == std::vector<std::string>{"pause"} ||
                proxy_->calls().front() == "pause");
    // Nothing is left for the next start to wait for.
    auto waited = drive(core::manager::state::wait_sidecar_exit(manager()));
    EXPECT_TRUE(waited.has_value()) << waited.error().chained();
}

TEST_F(ManagerTest, RestartReplacesTheCoreAndRefusesDuringAnUpdate) {
    const auto signals = home_->root() / "signals.log";
    set_runtime("mode: rule\nx-standin-signal-log: " + signals.string() + "\n");
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())).has_value());
    auto& m = manager();
    auto first = *sidecar_pid();

    ASSERT_TRUE(m.try_claim_update());
    auto refused = tw_test::block_on(lifecycle::restart_core(manager()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "configuration update is already running");
    EXPECT_EQ(sidecar_pid(), first);
    EXPECT_TRUE(process_alive(static_cast<int>(first)));
    m.release_config_update();

    auto restarted = tw_test::block_on(lifecycle::restart_core(manager()));
    ASSERT_TRUE(restarted.has_value()) << restarted.error().chained();
    auto second = sidecar_pid();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, first);
    EXPECT_TRUE(wait_process_gone(static_cast<int>(first), std::chrono::seconds(5)));
    // The first core had its SIGTERM and shut down on its own.
    EXPECT_EQ(tw_test::read_file(signals), "TERM\nexit\n");
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_EQ(m.generation(), 7u);  // start 3, stop 4, start 7
    EXPECT_FALSE(m.update_claimed());
    EXPECT_EQ(published_modes(),
              (std::vector<std::string>{"NotRunning", "Sidecar", "NotRunning", "Sidecar"}));
}

TEST_F(ManagerTest, CrashedCoreIsRetiredAndCanStartAgain) {
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())).has_value());
    auto& m = manager();
    auto pid = *sidecar_pid();
    core_control("POST", "/__crash", {{"code", 3}});
    ASSERT_TRUE(wait_for_mode("NotRunning"));
    EXPECT_TRUE(wait_process_gone(static_cast<int>(pid), std::chrono::seconds(5)));
    EXPECT_FALSE(sidecar_pid().has_value());
    EXPECT_FALSE(m.has_job_handle());
    EXPECT_EQ(m.generation(), 4u);
    EXPECT_TRUE(logging::core_logs_snapshot().empty());
    EXPECT_EQ(proxy_->calls().back(), "pause");

    auto again = tw_test::block_on(lifecycle::start_core(manager()));
    ASSERT_TRUE(again.has_value()) << again.error().chained();
    EXPECT_NE(*sidecar_pid(), pid);
}

TEST_F(ManagerTest, StopKeepsTheCoreWhenTheProxyCannotBeCleared) {
    ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())).has_value());
    auto pid = *sidecar_pid();
    proxy_->fail_clear(true);
    auto stopped = tw_test::block_on(lifecycle::stop_core(manager()));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(core::proxy_control::classified(stopped.error()),
              core::proxy_control::FailureKind::SystemCallFailed);
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_TRUE(process_alive(static_cast<int>(pid)));
    proxy_->fail_clear(false);
    EXPECT_TRUE(tw_test::block_on(lifecycle::stop_core(manager())).has_value());
}

// A core that ends on its SIGTERM and one that ignores it, with what each writes to its
// signal log.
struct SigtermCase {
    const char* name;
    bool ignores_sigterm;
    const char* signals;
};
constexpr SigtermCase kSigtermCases[] = {
    {"a core that ends on SIGTERM", false, "TERM\nexit\n"},
    {"a core that ignores SIGTERM", true, "TERM\n"},
};

// The runtime that has the stand-in write its signals to `log`.
std::string signal_logging_runtime(const SigtermCase& c, const fs::path& log) {
    return "mode: rule\nx-standin-signal-log: " + log.string() +
           (c.ignores_sigterm ? "\nx-standin-ignore-sigterm: true\n" : "\n");
}

// Whether the stand-in noted its SIGTERM: its log exists before the line is written, and a
// kill in between would leave it empty.
bool noted_sigterm(const fs::path& log) {
    return fs::exists(log) && tw_test::read_file(log).starts_with("TERM\n");
}

// The core undoes its routes and rules only on SIGTERM; SIGKILL comes after the grace, and
// only to a core still there.
TEST_F(ManagerTest, StopSendsSigtermAndKillsOnlyACoreThatOutlivesTheGrace) {
    for (const auto& c : kSigtermCases) {
        const auto signals = home_->root() / (std::string(c.name) + ".log");
        set_runtime(signal_logging_runtime(c, signals));
        ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())).has_value()) << c.name;
        const auto pid = static_cast<int>(*sidecar_pid());
        manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
        const auto before = clock_.now();
        // The clock moves only while a core that ignores its SIGTERM is still there: no other
        // wait of the stop may run out because the machine is slow.
        auto stopped = drive(lifecycle::stop_core(manager()), std::chrono::milliseconds(100), [&] {
            return !c.ignores_sigterm || !noted_sigterm(signals) || !process_alive(pid);
        });
        manual_.reset();
        ASSERT_TRUE(stopped.has_value()) << c.name << ": " << stopped.error().chained();
        EXPECT_TRUE(wait_process_gone(pid, std::chrono::seconds(5))) << c.name;
        EXPECT_EQ(tw_test::read_file(signals), c.signals) << c.name;
        if (c.ignores_sigterm)
            EXPECT_GE(clock_.now() - before, core::manager::state::kSidecarStopGrace) << c.name;
        else
            EXPECT_LT(clock_.now() - before, core::manager::state::kSidecarStopGrace) << c.name;
        EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning) << c.name;
        EXPECT_FALSE(manager().has_job_handle()) << c.name;
        EXPECT_FALSE(fs::exists(socket_path())) << c.name << ": its socket goes with it";
    }
}

// A Linux core that cannot bind its mixed port says so and runs on without it; the start
// itself succeeds, and the core's line reaches its log.
TEST_F(ManagerTest, TakenMixedPortIsAnErrorLineAndTheCoreRunsWithoutIt) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = taken.local_endpoint().port();
    set_runtime(fmt::format("mixed-port: {}\n", port));
    const std::string line = fmt::format(
        "level=error msg=\"Start Mixed(http+socks) server error: listen tcp 127.0.0.1:{}: bind: "
        "address already in use\"",
        port);

    auto log_dir = home_->path() / "logs" / "sidecar";
    auto file_cfg = logging::sidecar_file_spec();
    file_cfg.directory = log_dir;
    file_cfg.base_name = "sidecar";
    file_cfg.flush_interval = std::chrono::milliseconds(0);
    ASSERT_TRUE(logging::ensure_sidecar_writer(file_cfg).has_value());
    auto started = tw_test::block_on(lifecycle::start_core(manager()));
    ASSERT_TRUE(started.has_value()) << started.error().chained();
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_EQ(core_control("GET", "/configs")["mixed-port"], 0);
    ASSERT_TRUE(tw_test::eventually([&] {
        logging::flush();
        return tw_test::read_file(log_dir / "sidecar_latest.log").find(line) != std::string::npos;
    })) << tw_test::read_file(log_dir / "sidecar_latest.log");
    ASSERT_TRUE(tw_test::block_on(lifecycle::stop_core(manager())).has_value());
}

// A sidecar-host (a manager of its own) running the core of `c`, and the pid of that core once
// it is ready.
struct Host {
    platform::sidecar::Spawned spawned;
    int core_pid = 0;
    std::string out;  // what it printed so far
};

void start_host(const SigtermCase& c, const fs::path& core_dir, const fs::path& signals,
                Host& host) {
    auto socket = utils::dirs::sidecar_ipc_path();
    ASSERT_TRUE(socket);
    auto cmd = platform::sidecar::command_for(sidecar_host_binary().parent_path(), "sidecar-host");
    ASSERT_TRUE(cmd) << cmd.error().chained();
    cmd->args = {core_dir.string(), socket->parent_path().string(),
                 signal_logging_runtime(c, signals)};
    auto spawned = platform::sidecar::spawn(*cmd);
    ASSERT_TRUE(spawned) << spawned.error().chained();
    host.spawned = *spawned;
    while (host.core_pid == 0) {
        auto ev = tw_test::block_on(host.spawned.events->next());
        ASSERT_TRUE(ev.has_value()) << "host ended: " << host.out;
        host.out += ev->bytes;
        ASSERT_NE(ev->kind, platform::sidecar::Event::Kind::Terminated) << host.out;
        auto at = host.out.find("core-pid ");
        if (at != std::string::npos && host.out.find('\n', at) != std::string::npos)
            host.core_pid = std::stoi(host.out.substr(at + 9));
    }
    ASSERT_GT(host.core_pid, 0) << c.name;
}

// A killed manager gets no chance to clean up: its core still has its SIGTERM (and so undoes
// its routes), and one that ignores it is killed after the grace.
TEST_F(ManagerTest, KillingTheManagerStopsItsCoreAsAnOrderlyStopWould) {
    for (const auto& c : kSigtermCases) {
        const auto signals = home_->root() / (std::string(c.name) + ".log");
        Host host;
        ASSERT_NO_FATAL_FAILURE(start_host(c, core_dir_, signals, host));
        ASSERT_TRUE(process_alive(host.core_pid)) << c.name;
        // SIGKILL to the manager alone, not its group: nothing of ours gets a chance to clean
        // up.
        ASSERT_EQ(::kill(host.spawned.child->pid(), SIGKILL), 0);
        EXPECT_TRUE(wait_process_gone(host.core_pid, std::chrono::seconds(30))) << c.name;
        EXPECT_TRUE(processes_of(core_dir_ / "pelmar-mihomo").empty()) << c.name;
        // The kernel sends the signal again each time the core passes to another of the dying
        // manager's threads; a core that ignores it notes each one.
        const std::string got = tw_test::read_file(signals);
        EXPECT_TRUE(got.starts_with("TERM\n")) << c.name << ": " << got;
        if (c.ignores_sigterm)
            EXPECT_EQ(got.find_first_not_of("TERM\n"), std::string::npos) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.signals) << c.name;
        while (tw_test::block_on(host.spawned.events->next())) {
        }
    }
}

// An application that ends normally with its core still running (nothing stopped it before
// the runtime went) gives it its SIGTERM, and kills only one still there after the grace:
// as its manager goes, and, where no manager let go of it, as the exit handlers run.
TEST_F(ManagerTest, ANormalExitWithTheCoreRunningStopsItAsAnOrderlyStopWould) {
    struct Road {
        const char* name;
        int ask;  // what the host takes for this road
    };
    const Road roads[] = {{"returning from main", SIGUSR1}, {"calling exit", SIGUSR2}};
    for (const auto& road : roads) {
        for (const auto& c : kSigtermCases) {
            SCOPED_TRACE(std::string(road.name) + ", " + c.name);
            const auto signals = home_->root() / (std::string(c.name) + ", " + road.name + ".log");
            Host host;
            ASSERT_NO_FATAL_FAILURE(start_host(c, core_dir_, signals, host));
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_EQ(::kill(host.spawned.child->pid(), road.ask), 0);
            std::optional<platform::sidecar::Event> end;
            while (auto ev = tw_test::block_on(host.spawned.events->next())) {
                if (ev->kind == platform::sidecar::Event::Kind::Terminated) end = ev;
                host.out += ev->bytes;
            }
            const auto ended = std::chrono::steady_clock::now();
            ASSERT_TRUE(end);
            EXPECT_EQ(end->code, 0) << "it exited, no signal ended it: " << host.out;
            EXPECT_TRUE(wait_process_gone(host.core_pid, std::chrono::seconds(30)));
            EXPECT_EQ(tw_test::read_file(signals), c.signals);
            // Its SIGKILL came once the grace had run out, which the host waited for before
            // it could end.
            if (c.ignores_sigterm) {
                EXPECT_GE(ended - asked, platform::sidecar::kExitGrace);
            }
        }
    }
}

// The application's own end asks its children to stop as an orderly stop does, and kills
// only one still there after the grace.
TEST_F(ManagerTest, EndingAllChildrenSendsSigtermFirstAndKillsOnlyAfterTheGrace) {
    for (const auto& c : kSigtermCases) {
        const auto signals = home_->root() / (std::string(c.name) + ".log");
        set_runtime(signal_logging_runtime(c, signals));
        // For the core that ends, a grace far longer than any stop: it has all the time it
        // needs; the other is killed at once.
        const auto grace = c.ignores_sigterm ? std::chrono::seconds(0) : std::chrono::seconds(600);
        ASSERT_TRUE(tw_test::block_on(lifecycle::start_core(manager())).has_value()) << c.name;
        const auto pid = static_cast<int>(*sidecar_pid());
        platform::sidecar::terminate_all_children();
        // Only once the signal was noted: a kill at once could come first.
        ASSERT_TRUE(tw_test::eventually([&] { return noted_sigterm(signals); })) << c.name;
        platform::sidecar::kill_children_after(grace);
        EXPECT_TRUE(wait_process_gone(pid, std::chrono::seconds(30))) << c.name;
        EXPECT_EQ(tw_test::read_file(signals), c.signals) << c.name;
        ASSERT_TRUE(wait_for_mode("NotRunning")) << c.name;
        ASSERT_TRUE(tw_test::block_on(lifecycle::stop_core(manager())).has_value()) << c.name;
    }
}

}  // namespace
}  // namespace manager_test
