// The whole start-up sequence of the real application, headless, with and without a core
// installed beside it.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "sequence_fixture.hpp"

namespace startup_test {
namespace {

using namespace std::chrono_literals;

TEST_F(SequenceTest, FreshStartRunsTheWholeSequenceAndStartsTheCore) {
    install(true);
    auto app = start();
    ASSERT_TRUE(
        app->wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
        << app->output() << app->errors();
    EXPECT_EQ(processes_under(bin()), 3) << "the application, its core and the core's guardian";

    const std::string out = app->output();
    EXPECT_NE(out.find("[Tarnwick] Version: 2.6.0"), std::string::npos);
    EXPECT_NE(out.find("验证成功"), std::string::npos) << out;
    EXPECT_EQ(out.find("core manager initialization failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("验证过程执行失败"), std::string::npos) << out;
    ASSERT_TRUE(app->wait_for_output("Silent updater initialized", 10s)) << app->output();
    // No display here: the application goes on without a tray and says so once.
    EXPECT_TRUE(
        app->wait_for_output("System tray creation failed: no display for a tray icon, "
                             "Application will continue running without tray icon",
                             10s))
        << app->output();

    // The files of a first start, the runtime file the core runs and the global items.
    EXPECT_TRUE(fs::exists(home() / "dns_config.yaml"));
    EXPECT_TRUE(fs::exists(home() / ".update-interval-migrated"));
    EXPECT_NE(
        read_file(home() / "tarnwick.yaml").find("mixed-port: " + std::to_string(mixed_port_)),
        std::string::npos)
        << read_file(home() / "tarnwick.yaml");
    const std::string profiles = read_file(home() / "profiles.yaml");
    EXPECT_NE(profiles.find("uid: Merge"), std::string::npos) << profiles;
    EXPECT_NE(profiles.find("uid: Script"), std::string::npos) << profiles;

    // An interactive quit stops the core before the application ends.
    app->signal(SIGINT);
    EXPECT_EQ(app->wait_exit(kStartTime), 0) << app->errors();
    EXPECT_NE(
        app->output().find(
            "Interactive cleanup complete - core stopped: true, all cleanup successful: true"),
        std::string::npos)
        << app->output();
    EXPECT_EQ(processes_under(bin()), 0) << "no core outlives the application";
}

// However the application ends, its core gets its SIGTERM and shuts down as the core does
// (undoing its routes): after a quit through the orderly stop, after a SIGKILL of the
// application through the signal the kernel sends the core. The socket the core leaves behind
// keeps no later start from its core.
TEST_F(SequenceTest, TheCoreShutsDownInOrderAfterAQuitAndAfterTheApplicationIsKilled) {
    if (tw_test::real_core_path()) GTEST_SKIP() << tw_test::kNeedsStandin;
    install(true);
    const fs::path signals = scratch_.path() / "core-signals.log";
    write_core_settings("x-standin-signal-log: " + signals.string() + "\n");
    const auto sockets = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(scratch_.path() / "run" / "tarnwick", ec))
            if (e.path().extension() == ".sock") found.push_back(e.path());
        return found;
    };
    const fs::path core_log = home() / "logs" / "sidecar" / "sidecar_latest.log";
    // The last round's start also finds the socket the killed round's core left.
    for (const int ending : {SIGINT, SIGKILL, SIGINT}) {
        const bool quit = ending == SIGINT;
        SCOPED_TRACE(quit ? "a quit" : "the application killed");
        fs::remove(signals);
        auto app = start();
        ASSERT_TRUE(
            app->wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
            << app->output() << app->errors();
        app->signal(ending);
        const std::optional<int> code = app->wait_exit(kStartTime);
        // The kernel's signal reaches the core only once the killed application is gone: the
        // core's record of it is whole once the core has ended too.
        if (!quit) {
            EXPECT_TRUE(tw_test::eventually([&] { return processes_under(bin()) == 0; }))
                << "the core and its guardian end";
        }
        EXPECT_EQ(read_file(signals), "TERM\nexit\n");
        if (quit) {
            EXPECT_EQ(code, 0) << app->errors();
            EXPECT_NE(read_file(core_log).find("Mihomo shutting down"), std::string::npos)
                << read_file(core_log);
            EXPECT_EQ(processes_under(bin()), 0) << "nothing of ours outlives the application";
            EXPECT_TRUE(sockets().empty()) << "the stop removes the socket its core left";
        } else {
            EXPECT_EQ(sockets().size(), 1u) << "left behind, as the core leaves it";
        }
    }
}

// The names of the children of `pid`, " (zombie)" after those that ended and were not reaped.
std::multiset<std::string> children_of(pid_t pid) {
    std::multiset<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        // The name may hold anything: the fields after it start behind its last ')'.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        if (std::atoi(stat.c_str() + close + 4) != pid) continue;
        found.insert(stat.substr(open + 1, close - open - 1) +
                     (stat[close + 2] == 'Z' ? " (zombie)" : ""));
    }
    return found;
}

// A restart replaces the process in place, and the new run knows none of the children the
// run before it started: each (the core's guardian, a launcher the opener still waits for) is
// ended and reaped first.
TEST_F(SequenceTest, RestartsLeaveNoChildOfAnEarlierRun) {
    install(true);
    const fs::path url_file = scratch_.path() / "bridge-url";
    // A launcher that stays, as a browser that xdg-open runs in the foreground does.
    const fs::path tools = scratch_.path() / "tools";
    const fs::path launched = scratch_.path() / "launched";
    fs::create_directories(tools);
    {
        std::ofstream out(tools / "xdg-open");
        out << "#!/bin/sh\necho $$ > '" << launched.native() << ".part'\nmv '" << launched.native()
            << ".part' '" << launched.native() << "'\nexec sleep 600\n";
    }
    fs::permissions(tools / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    AppProcess app(data(), {},
                   {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                    {"TARNWICK_BRIDGE_URL_FILE", url_file.string()},
                    {"PATH", tools.native() + ":" + (path != nullptr ? path : "")}});
    for (std::size_t run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The new run's own lines: its core, with its guardian, and its address file.
        ASSERT_TRUE(
            app.wait_for_count("Core running mode changed: NotRunning -> Sidecar", run, kStartTime))
            << app.output() << app.errors();
        ASSERT_TRUE(app.wait_for_count("bridge http://", run, kStartTime))
            << app.output() << app.errors();
        if (run == 3) break;
        auto page = page_of(url_file);
        if (run == 1) {
            const auto opened =
                page->invoke("plugin:opener|open_url", {{"url", "https://example.test/"}});
            ASSERT_EQ(opened["ok"], true) << opened.dump();
            ASSERT_TRUE(tw_test::eventually([&] { return fs::exists(launched); }));
            ASSERT_EQ(children_of(app.pid()).count("sleep"), 1u);
        }
        fs::remove(url_file);
        page->send({{"t", "invoke"},
                    {"id", 1},
                    {"cmd", "restart_app"},
                    {"args", tw_test::Json::object()}});
    }
    // Only the last run's core and guardian. One the running image started may stay a
    // moment longer, until it is reaped.
    const std::multiset<std::string> own = {"pelmar-mihomo", "tarnwick-guard"};
    EXPECT_TRUE(tw_test::eventually([&] { return children_of(app.pid()) == own; }, 30s))
        << testing::PrintToString(children_of(app.pid()));
    EXPECT_FALSE(app.wait_exit(0ms).has_value()) << app.errors();
}

// Whether a library whose file name contains `name` is mapped into process `pid`.
bool maps_library(pid_t pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// A headless run never maps the web view's libraries, scripts included; without the
// window's module beside it, it runs just the same.
TEST_F(SequenceTest, HeadlessRunNeverLoadsTheWebViewAndNeedsNoWindowModule) {
    install(true);
    for (const bool with_module : {true, false}) {
        SCOPED_TRACE(with_module ? "window module installed" : "no window module");
        if (!with_module) {
            ASSERT_TRUE(fs::remove(bin() / "src" / "tarnwick-window.so"));
        }
        const fs::path url_file = scratch_.path() / "bridge-url";
        fs::remove(url_file);
        AppProcess app(data(), {},
                       {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                        {"TARNWICK_BRIDGE_URL_FILE", url_file.string()}});
        ASSERT_TRUE(
            app.wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
            << app.output() << app.errors();
        ASSERT_TRUE(app.wait_for_output("bridge http://", kStartTime)) << app.errors();

        auto page = page_of(url_file);
        // The interpreter's own words for the unclosed body: the script check ran.
        const auto saved = page->invoke(
            "save_profile_file",
            {{"index", "Script"}, {"fileData", "function main(config) { return config; \n"}});
        EXPECT_EQ(saved["value"]["status"], "invalid") << saved.dump();
        EXPECT_NE(saved.dump().find("SyntaxError"), std::string::npos) << saved.dump();
        // The DNS file's check is handed the application's validator as well.
        const auto dns = page->invoke("validate_dns_config");
        EXPECT_EQ(dns.value("ok", false), true) << dns.dump();
        if (dns.value("ok", false)) {
            EXPECT_EQ(dns["value"]["status"], "valid") << dns.dump();
        }
        EXPECT_EQ(page->invoke("get_pelmar_config")["ok"], true);
        EXPECT_FALSE(maps_library(app.pid(), "libwebkit2gtk"));
        EXPECT_EQ(processes_under(bin()), 3) << "the application, its core and the core's guardian";
        page->close();
    }
}

// The window made again after lightweight mode has a new token: the file names it.
TEST_F(SequenceTest, TheStartAddressFileFollowsTheWindowMadeAgainAfterLightweightMode) {
    install(true);
    const fs::path url_file = scratch_.path() / "bridge-url";
    const std::map<std::string, std::string> env = {
        {"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
        {"TARNWICK_BRIDGE_URL_FILE", url_file.string()}};
    AppProcess app(data(), {}, env);
    ASSERT_TRUE(app.wait_for_output("新窗口创建成功", kStartTime)) << app.output() << app.errors();
    ASSERT_TRUE(app.wait_for_output("bridge http://", kStartTime)) << app.errors();
    const std::string first = read_file(url_file);
    auto page = page_of(url_file);
    EXPECT_EQ(page->invoke("entry_lightweight_mode")["ok"], true);
    ASSERT_TRUE(app.wait_for_output("轻量模式已开启", kStartTime)) << app.output();
    page->close();

    // A second start asks this one for its window, which leaves lightweight mode.
    AppProcess second(data(), {}, env);
    EXPECT_EQ(second.wait_exit(kStartTime), 0) << second.errors();
    ASSERT_TRUE(app.wait_for_count("新窗口创建成功", 2, kStartTime)) << app.output();
    const std::string again = read_file(url_file);
    EXPECT_NE(again, first) << "the token of the window that is gone";
    auto fresh = page_of(url_file);
    EXPECT_EQ(fresh->invoke("get_pelmar_config")["ok"], true);
    fresh->close();
}

// A current profile of 10,000 nodes, 100 groups and 50,000 rules in the app home.
void write_large_profile(const fs::path& home) {
    fs::create_directories(home / "profiles");
    std::ofstream(home / "profiles.yaml")
        << "current: Llarge\nitems:\n- uid: Llarge\n  type: local\n  name: large\n  file: "
           "Llarge.yaml\n";
    std::ofstream out(home / "profiles" / "Llarge.yaml");
    out << "proxies:\n";
    for (int i = 0; i < 10000; ++i)
        out << "- {name: n" << i << ", type: ss, server: 127.0.0.1, port: " << 1000 + i
            << ", cipher: aes-128-gcm, password: x}\n";
    out << "proxy-groups:\n";
    for (int g = 0; g < 100; ++g) {
        out << "- {name: g" << g << ", type: select, proxies: [";
        for (int k = 0; k < 100; ++k) out << (k ? ", n" : "n") << g * 100 + k;
        out << "]}\n";
    }
    out << "rules:\n";
    for (int i = 0; i < 50000; ++i) out << "- DOMAIN,h" << i << ".example,g" << i % 100 << "\n";
    out << "- MATCH,g0\n";
}

// With a large profile and a core whose controller stays shut until the test opens it, the
// interface is served and answers the page while the core is still starting: its run state
// says the core is not running yet, and the profile list answers. Opened, the core comes up.
TEST_F(SequenceTest, TheInterfaceAnswersWhileALargeProfilesCoreIsStillStarting) {
    if (tw_test::real_core_path()) GTEST_SKIP() << tw_test::kNeedsStandin;
    install(true);
    const fs::path open = scratch_.path() / "core-may-open";
    write_core_settings("x-standin-ready-file: " + open.string() + "\n");
    write_large_profile(home());
    const fs::path url_file = scratch_.path() / "bridge-url";
    AppProcess app(data(), {},
                   {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                    {"TARNWICK_BRIDGE_URL_FILE", url_file.string()}});
    ASSERT_TRUE(app.wait_for_output("bridge http://", kStartTime)) << app.errors();

    std::string url = read_file(url_file);
    url.erase(url.find_last_not_of(" \n") + 1);
    const auto host_end = url.find('/', 7);
    tw_test::HttpClient http(
        static_cast<unsigned short>(std::stoi(url.substr(url.find(':', 7) + 1))));
    EXPECT_EQ(http.get(url.substr(host_end)).status, 200);
    auto page = page_of(url_file);
    const auto state = page->invoke("get_runtime_state");
    EXPECT_EQ(state["ok"], true) << state.dump();
    EXPECT_EQ(state["value"]["mode"], "NotRunning") << state.dump();
    const auto profiles = page->invoke("get_profiles");
    EXPECT_EQ(profiles["ok"], true) << profiles.dump();
    EXPECT_EQ(profiles["value"]["current"], "Llarge") << profiles.dump();
    EXPECT_EQ(app.count("Core running mode changed: NotRunning -> Sidecar"), 0u)
        << "the core cannot be ready before its controller may open";

    std::ofstream(open) << "";
    ASSERT_TRUE(app.wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
        << app.output() << app.errors();
    page->close();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
}

TEST_F(SequenceTest, AFirstStartTheCoreRejectsFallsBackToTheMinimalDefault) {
    if (tw_test::real_core_path()) GTEST_SKIP() << tw_test::kNeedsStandin;
    install(true);
    // The stand-in core's check refuses a configuration with this key.
    write_core_settings("x-standin-test: reject\n");
    auto app = start();
    ASSERT_TRUE(
        app->wait_for_output("[首次启动] 配置验证未通过，使用默认最小配置启动: ", kStartTime))
        << app->output() << app->errors();
    ASSERT_TRUE(
        app->wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
        << app->output() << app->errors();
    EXPECT_NE(app->output().find("'auto' missing"), std::string::npos);
    // The runtime file is the template's minimal default, not a generated configuration.
    const std::string runtime = read_file(home() / "tarnwick.yaml");
    EXPECT_NE(runtime.find("x-standin-test: reject"), std::string::npos) << runtime;
    EXPECT_EQ(runtime.find("proxy-groups"), std::string::npos) << runtime;
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_exit(kStartTime), 0) << app->errors();
}

TEST_F(SequenceTest, WithoutACoreTheApplicationRunsAndSaysWhyTheCoreIsNotRunning) {
    install(false);
    auto app = start();
    ASSERT_TRUE(app->wait_for_output("core manager initialization failed: ", kStartTime))
        << app->output() << app->errors();
    ASSERT_TRUE(app->wait_for_output("\n", 1s));
    const std::string out = app->output();
    const auto at = out.find("core manager initialization failed: ");
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("pelmar-mihomo not found"), std::string::npos) << line;
    ASSERT_TRUE(app->wait_for_output("Silent updater initialized", 10s)) << app->output();
    const auto pac = get_pac();
    EXPECT_EQ(pac.status, 503);
    EXPECT_EQ(pac.body, "PAC endpoint is inactive");

    // Still serving: a second instance is answered by this one.
    AppProcess second(data(), {}, {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()}});
    EXPECT_EQ(second.wait_exit(kStartTime), 0) << second.errors();

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_exit(kStartTime), 0) << app->errors();
}

TEST_F(SequenceTest, SilentStartKeepsTunOffWithoutAServiceAndRunsTheStartupScript) {
    install(true);
    fs::create_directories(home());
    const fs::path script = scratch_.path() / "scripts" / "on start.sh";
    fs::create_directories(script.parent_path());
    {
        std::ofstream s(script);
        s << "pwd > started.txt\necho \"$0\" >> started.txt\nexit 3\n";
    }
    {
        std::ofstream p(home() / "pelmar.yaml");
        p << "enable_tun_mode: true\nenable_silent_start: true\nstartup_script: '"
          << script.string() << "'\n";
    }
    auto app = start();
    ASSERT_TRUE(
        app->wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
        << app->output() << app->errors();
    EXPECT_NE(
        app->output().find(
            "Service is not installed; turning TUN mode off so the Core can start on Sidecar"),
        std::string::npos);
    const std::string settings = read_file(home() / "pelmar.yaml");
    EXPECT_NE(settings.find("enable_tun_mode: false"), std::string::npos) << settings;
    // Run in its own folder with its path as the one argument; its exit code is not reported.
    EXPECT_EQ(read_file(script.parent_path() / "started.txt"),
              script.parent_path().string() + "\n" + script.string() + "\n");
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_exit(kStartTime), 0) << app->errors();
}

// A socket bound at `path` by a child process, listening (as `uid` when this is root) or
// not; the child is ended with the object.
struct StrayService {
    StrayService(const fs::path& path, bool listening, uid_t uid) {
        fs::remove(path);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(1);
            if (!listening) ::_exit(0);
            // The listener's credentials are the ones its peers see.
            if (uid != ::getuid() && ::setresuid(uid, uid, uid) != 0) ::_exit(2);
            if (::listen(fd, 16) != 0) ::_exit(3);
            (void)!::write(ready[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c;
        if (listening) {
            if (::read(ready[0], &c, 1) != 1) throw std::runtime_error("no stray service");
        } else {
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
        ::close(ready[0]);
    }
    StrayService(const StrayService&) = delete;
    StrayService& operator=(const StrayService&) = delete;
    ~StrayService() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = 0;
};

// A service that crashed leaves its registration "running" and, often, its socket file;
// another account may have put a socket of its own there. None of it holds the start: the
// service is reported and the core comes up as a Sidecar.
TEST_F(SequenceTest, AStartAfterTheServiceCrashedGoesOnAsSidecarWithoutWaitingForIt) {
    install(true);
    const pid_t crashed = ::fork();
    if (crashed == 0) ::_exit(0);
    ::waitpid(crashed, nullptr, 0);
    {
        std::ofstream r(data() / "service-registry.json");
        r << R"({"services": {"tarnwick_service": {"state": 4, "pid": )" << crashed
          << R"(, "uid": )" << ::getuid()
          << R"(, "account": "LocalSystem", "auto_start": true, "exit_code": 0, "binary": ""}}})";
    }
    const fs::path sock = data() / "svc.sock";
    const uid_t other = ::getuid() == 0 ? 65534 : ::getuid();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<StrayService>()> make;
    } cases[] = {
        {"no socket",
         [&] {
             fs::remove(sock);
             return std::unique_ptr<StrayService>();
         }},
        {"the crashed service's socket file",
         [&] { return std::make_unique<StrayService>(sock, false, ::getuid()); }},
        {"a silent socket of another account",
         [&] { return std::make_unique<StrayService>(sock, true, other); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stray = c.make();
        auto app = start();
        ASSERT_TRUE(
            app->wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
            << app->output() << app->errors();
        EXPECT_NE(app->output().find("current service IPC is unavailable: the Windows service "
                                     "is not running"),
                  std::string::npos)
            << app->output();
        EXPECT_NE(read_file(home() / "profiles.yaml").find("uid: Merge"), std::string::npos);
        app->signal(SIGINT);
        EXPECT_EQ(app->wait_exit(kStartTime), 0) << app->errors();
    }
}

TEST_F(SequenceTest, AnElevatedProcessKeepsTunOnWithoutAService) {
    install(true);
    {
        std::ofstream p(home() / "pelmar.yaml");
        p << "enable_tun_mode: true\n";
    }
    auto app = start(true);
    ASSERT_TRUE(app->wait_for_output("Silent updater initialized", kStartTime))
        << app->output() << app->errors();
    EXPECT_EQ(app->output().find("turning TUN mode off"), std::string::npos);
    const std::string settings = read_file(home() / "pelmar.yaml");
    EXPECT_NE(settings.find("enable_tun_mode: true"), std::string::npos) << settings;
    app->signal(SIGINT);
    EXPECT_EQ(app->wait_exit(kStartTime), 0) << app->errors();
}

TEST_F(SequenceTest, ACoreAllowedToOpenTunKeepsTunOnWithoutAServiceOrElevation) {
    install(false);
    // A copy of its own: the capability belongs to the file.
    const fs::path core = bin() / "src" / "pelmar-mihomo";
    fs::copy_file(tw_test::core_executable(), core);
    if (std::system(("setcap cap_net_admin+p '" + core.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "file capabilities cannot be set here";
    {
        std::ofstream p(home() / "pelmar.yaml");
        p << "enable_tun_mode: true\n";
    }
    auto app = start(false);
    ASSERT_TRUE(app->wait_for_output("Silent updater initialized", kStartTime))
        << app->output() << app->errors();
    EXPECT_EQ(app->output().find("turning TUN mode off"), std::string::npos) << app->output();
    const std::string settings = read_file(home() / "pelmar.yaml");
    EXPECT_NE(settings.find("enable_tun_mode: true"), std::string::npos) << settings;
    app->signal(SIGINT);
    EXPECT_EQ(app->wait_exit(kStartTime), 0) << app->errors();
}

}  // namespace
}  // namespace startup_test
