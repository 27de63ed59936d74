// The whole start-up sequence of the real application, headless, with and without a core
// installed beside it.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/app_process.hpp"
#include "support/async.hpp"
#include "support/bridge_client.hpp"
#include "support/http_servers.hpp"
#include "support/ports.hpp"
#include "support/scratch_dir.hpp"
#include "support/standin_core.hpp"

#include "startup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::read_file;
using tw_test::AppProcess;

using startup_test::kAppId;
using startup_test::kStartTime;

// Processes whose executable lies under `dir`.
int processes_under(const fs::path& dir) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        auto exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe.string().starts_with(dir.string())) ++n;
    }
    return n;
}

// Tests running beside this one use the default mixed port.
int free_port() {
    return tw_test::free_loopback_port();
}

void link_or_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// An installation of its own: the application with (or without) the stand-in core beside
// it, a private socket directory, and a fresh data home.
class SequenceTest : public ::testing::Test {
  protected:
    void install(bool with_core) {
        fs::create_directories(bin() / "src");
        tw_test::install_tarnwick(bin() / "src");
        if (with_core)
            link_or_copy(testsupport::core_executable(), bin() / "src" / "pelmar-mihomo");
        fs::create_directories(scratch_.path() / "run");
        fs::permissions(scratch_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("TARNWICK_BINARY_DIR", bin().c_str(), 1);
        mixed_port_ = free_port();
        write_core_settings("");
    }
    // config.yaml with this test's own mixed port.
    void write_core_settings(const std::string& extra) {
        fs::create_directories(home());
        std::ofstream c(home() / "config.yaml");
        c << extra << "mixed-port: " << mixed_port_ << "\n";
    }
    int mixed_port_ = 0;
    void TearDown() override { ::unsetenv("TARNWICK_BINARY_DIR"); }

    std::unique_ptr<AppProcess> start(bool elevated = false) {
        return std::make_unique<AppProcess>(
            data(), std::vector<std::string>{},
            std::map<std::string, std::string>{
                {"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                {"TARNWICK_ELEVATED", elevated ? "1" : "0"}});
    }
    // GET of the PAC route on the local server the singleton record names.
    testing_support::HttpReply get_pac() const {
        const std::string record = read_file(home() / "singleton-instance.json");
        const auto at = record.find("\"port\":");
        EXPECT_NE(at, std::string::npos) << record;
        testing_support::HttpClient client(
            static_cast<unsigned short>(std::atoi(record.c_str() + at + 7)));
        return client.get("/commands/pac");
    }
    fs::path bin() const { return scratch_.path() / "install"; }
    fs::path data() const { return scratch_.path() / "data"; }
    fs::path home() const { return data() / kAppId; }

    testsupport::ScratchDir scratch_;
};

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
    if (testsupport::real_core_path()) GTEST_SKIP() << testsupport::kNeedsStandin;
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
        // The kernel signals the core of a killed application after it is gone: the core's
        // record of it is complete once the core has ended.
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

// Whether a library whose file name contains `name` is mapped into process `pid`.
bool maps_library(pid_t pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// The bridge of an application started with TARNWICK_BRIDGE_URL_FILE=`url_file`.
std::unique_ptr<testing_support::WsClient> page_of(const fs::path& url_file) {
    const std::string url = read_file(url_file);
    const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.find(':', 7) + 1)));
    const std::string token = url.substr(url.find("token=") + 6, 64);
    return std::make_unique<testing_support::WsClient>(port, token,
                                                       url.substr(0, url.find('/', 7)));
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
    if (testsupport::real_core_path()) GTEST_SKIP() << testsupport::kNeedsStandin;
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
    testing_support::HttpClient http(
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
    if (testsupport::real_core_path()) GTEST_SKIP() << testsupport::kNeedsStandin;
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

// The user's three files, broken in each way a file can be: the application starts on
// defaults, says so in its log and to the interface, keeps every file that held anything
// beside itself, and the edits made afterwards replace the files, never the copies.
TEST_F(SequenceTest, BrokenFilesAreKeptReportedAndSurviveTheNextEdits) {
    install(false);
    const std::string bomb =
        "a: &a [x,x,x,x,x,x,x,x,x]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]\n"
        "c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]\nd: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]\n"
        "e: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]\nf: [*e,*e,*e,*e,*e,*e,*e,*e,*e]\n";
    struct Case {
        const char* name;
        std::string text;        // written to all three files
        bool settings_kept;      // pelmar.yaml and profiles.yaml copied aside
        bool core_broken{true};  // config.yaml reported and copied aside
    };
    const std::vector<Case> cases = {
        {"unparsable", "mixed-port: [7890\nlanguage: de\n", true},
        // Any keys make a core configuration; only the two settings files are broken.
        {"no known key", "colour: blue\nsize: [1, 2]\n", true, false},
        {"deeply nested", "deep: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
         true},
        {"alias bomb", bomb, true},
        {"empty", "", false},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\xff\xfe",
                     13),
         true},
    };
    const fs::path url_file = scratch_.path() / "bridge-url";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::create_directories(home());
        for (const char* name : {"pelmar.yaml", "profiles.yaml", "config.yaml"})
            std::ofstream(home() / name, std::ios::binary) << c.text;
        fs::remove(url_file);

        AppProcess app(data(), {},
                       {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                        {"TARNWICK_BRIDGE_URL_FILE", url_file.string()}});
        ASSERT_TRUE(app.wait_for_output("bridge http://", kStartTime)) << app.errors();
        const std::string url = read_file(url_file);
        const auto port_at = url.find(':', 7) + 1;
        const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
        const std::string token = url.substr(url.find("token=") + 6, 64);
        testing_support::WsClient ws(port, token, url.substr(0, url.find('/', 7)));
        ASSERT_EQ(ws.invoke("plugin:event|listen", {{"event", "pelmar://notice-message"}})["ok"],
                  true);

        // The interface hears of each file once the start-up has gone far enough.
        std::map<std::string, std::string> notices;  // file name -> notice text
        auto collect = [&] {
            ws.invoke("get_pelmar_config");
            for (const auto& f : ws.seen) {
                if (f["event"] != "pelmar://notice-message" ||
                    f["payload"][0] != "config_file::kept_aside")
                    continue;
                const std::string text = f["payload"][1];
                notices[text.substr(0, text.find(' '))] = text;
            }
            ws.seen.clear();
        };
        const std::size_t expected = c.core_broken ? 3 : 2;
        const auto deadline = std::chrono::steady_clock::now() + kStartTime;
        while (notices.size() < expected && std::chrono::steady_clock::now() < deadline) collect();
        collect();  // one more round trip: a notice sent with the others has arrived by now
        ASSERT_TRUE(app.wait_for_output("Silent updater initialized", kStartTime))
            << app.output() << app.errors();
        const std::string log = app.output();
        for (const char* name : {"pelmar.yaml", "profiles.yaml", "config.yaml"}) {
            SCOPED_TRACE(name);
            const bool core = std::string(name) == "config.yaml";
            std::vector<fs::path> copies;
            for (const auto& e : fs::directory_iterator(home()))
                if (e.path().filename().string().starts_with(std::string(name) + ".unreadable-"))
                    copies.push_back(e.path());
            if (core && !c.core_broken) {
                EXPECT_FALSE(notices.count(name)) << notices[name];
                EXPECT_TRUE(copies.empty());
                continue;
            }
            ASSERT_TRUE(notices.count(name)) << log;
            const bool kept = c.settings_kept || core;
            if (!kept) {
                EXPECT_TRUE(copies.empty());
                EXPECT_NE(log.find(std::string(name) + " holds no"), std::string::npos) << log;
                continue;
            }
            ASSERT_EQ(copies.size(), 1u) << notices[name];
            EXPECT_EQ(read_file(copies[0]), c.text);
            EXPECT_NE(notices[name].find(copies[0].filename().string()), std::string::npos)
                << notices[name];
            EXPECT_NE(log.find(copies[0].filename().string()), std::string::npos)
                << "the log names the copy\n"
                << log;
        }

        // Edits on the defaults write the files; the copies keep the user's text.
        // The start-up's own update may still hold the configuration; a user tries again.
        auto patched = ws.invoke("patch_pelmar_config", {{"payload", {{"language", "en"}}}});
        for (const auto until = std::chrono::steady_clock::now() + kStartTime;
             patched["ok"] != true && std::chrono::steady_clock::now() < until;)
            patched = ws.invoke("patch_pelmar_config", {{"payload", {{"language", "en"}}}});
        EXPECT_EQ(patched["ok"], true) << patched.dump();
        EXPECT_EQ(ws.invoke("create_profile", {{"item", {{"type", "local"}, {"name", "After"}}},
                                               {"file_data", "proxies: []\n"}})["ok"],
                  true);
        ws.invoke("patch_ruruv_config", {{"payload", {{"mixed-port", free_port()}}}});
        EXPECT_NE(read_file(home() / "pelmar.yaml").find("language: en"), std::string::npos);
        EXPECT_NE(read_file(home() / "profiles.yaml").find("name: After"), std::string::npos);
        for (const auto& e : fs::directory_iterator(home())) {
            if (e.path().filename().string().find(".unreadable-") != std::string::npos) {
                EXPECT_EQ(read_file(e.path()), c.text) << e.path();
            }
        }

        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
    }
}

TEST_F(SequenceTest, ACoreAllowedToOpenTunKeepsTunOnWithoutAServiceOrElevation) {
    install(false);
    // A copy of its own: the capability belongs to the file.
    const fs::path core = bin() / "src" / "pelmar-mihomo";
    fs::copy_file(testsupport::core_executable(), core);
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

// A subscription download through the core reaches the running core's mixed port (relayed
// by the stand-in to a recording proxy); through the system proxy it reaches the proxy the
// desktop's own record names.
TEST_F(SequenceTest, DownloadsGoThroughTheCoresMixedPortOrTheProxyTheDesktopNames) {
    if (testsupport::real_core_path()) GTEST_SKIP() << testsupport::kNeedsStandin;
    tw_test::HttpServer http;
    tw_test::Reply reply;
    reply.body = "proxies:\n  - {name: a, type: direct}\n";
    http.route("/sub", reply);
    // Nothing answers at the address itself; each proxy knows where the subscription is.
    const std::string unreachable = "127.0.0.1:" + std::to_string(tw_test::closed_port());
    tw_test::ForwardProxy core_proxy;
    tw_test::ForwardProxy desktop_proxy;
    core_proxy.map(unreachable, http.port());
    desktop_proxy.map(unreachable, http.port());

    install(true);
    write_core_settings("x-standin-mixed-relay: " + std::to_string(core_proxy.port()) + "\n");
    std::ofstream(home() / "pelmar.yaml") << "pelmar_mixed_port: " << mixed_port_ << "\n";
    const fs::path config_home = scratch_.path() / "config";
    fs::create_directories(config_home);
    const fs::path url_file = scratch_.path() / "bridge-url";
    AppProcess app(data(), {},
                   {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                    {"TARNWICK_ELEVATED", "0"},
                    {"TARNWICK_BRIDGE_URL_FILE", url_file.string()},
                    {"GSETTINGS_BACKEND", "keyfile"},
                    {"XDG_CONFIG_HOME", config_home.string()}});
    ASSERT_TRUE(app.wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
        << app.output() << app.errors();
    // The start-up's system proxy write (switched off: the desktop's record reset) must be done
    // before the desktop's record is written below: GIO's keyfile back end rewrites the whole
    // file from what it read, so a write of the app's that overlaps the gsettings calls puts
    // back the keys those calls set. The guard's refresh follows that write; the tray's
    // messages do not tell, the core's start refreshes the tray before it.
    ASSERT_TRUE(app.wait_for_output("System proxy is disabled.", kStartTime)) << app.output();

    // The PAC route serves once the core runs, with the mixed port put in.
    auto pac = get_pac();
    EXPECT_EQ(pac.status, 200) << pac.body;
    EXPECT_EQ(pac.headers["Content-Type"], "application/x-ns-proxy-autoconfig");
    const std::string at = "127.0.0.1:" + std::to_string(mixed_port_);
    EXPECT_NE(pac.body.find("\"PROXY " + at + "; SOCKS5 " + at + "; DIRECT;\""), std::string::npos)
        << pac.body;

    // The desktop's record, written as the desktop writes it, in the same settings file.
    const std::string env =
        "GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME='" + config_home.string() + "' gsettings set ";
    const std::string set = env + "org.gnome.system.proxy.http host '127.0.0.1' && " + env +
                            "org.gnome.system.proxy.http port " +
                            std::to_string(desktop_proxy.port()) + " && " + env +
                            "org.gnome.system.proxy mode manual";
    if (std::system((set + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no gsettings tool or proxy schema here";

    const std::string url = read_file(url_file);
    const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.find(':', 7) + 1)));
    const std::string token = url.substr(url.find("token=") + 6, 64);
    testing_support::WsClient ws(port, token, url.substr(0, url.find('/', 7)));

    const std::string sub = "http://" + unreachable + "/sub";
    auto via_core = ws.invoke("import_profile",
                              {{"url", sub + "?via=core"}, {"option", {{"self_proxy", true}}}});
    EXPECT_EQ(via_core["ok"], true) << via_core.dump();
    EXPECT_EQ(core_proxy.log(), std::vector<std::string>{"GET " + sub + "?via=core"});
    EXPECT_TRUE(desktop_proxy.log().empty());

    auto via_desktop = ws.invoke(
        "import_profile", {{"url", sub + "?via=desktop"}, {"option", {{"with_proxy", true}}}});
    EXPECT_EQ(via_desktop["ok"], true) << via_desktop.dump();
    EXPECT_EQ(desktop_proxy.log(), std::vector<std::string>{"GET " + sub + "?via=desktop"});
    EXPECT_EQ(core_proxy.log().size(), 1u);

    // The environment copy is there; headless the backend has no clipboard to write to.
    auto copied = ws.invoke("copy_ruruv_env");
    EXPECT_EQ(copied["ok"], false) << copied.dump();
    EXPECT_EQ(copied["error"]["detail"],
              "Failed to write proxy environment variables to clipboard");

    ws.close();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
}

// The settings' copy of the mixed port may differ from the template's, where the core
// listens: the desktop's proxy, its reading back and the PAC script all name the core's port,
// before and after the template's port changes, and the switch turns the proxy off again.
TEST_F(SequenceTest, TheDesktopProxyAndThePacNameThePortTheCoreListensOn) {
    if (testsupport::real_core_path()) GTEST_SKIP() << testsupport::kNeedsStandin;
    install(true);
    const int settings_port = free_port();
    std::ofstream(home() / "pelmar.yaml") << "pelmar_mixed_port: " << settings_port << "\n";
    const fs::path config_home = scratch_.path() / "config";
    fs::create_directories(config_home);
    const fs::path url_file = scratch_.path() / "bridge-url";
    AppProcess app(data(), {},
                   {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                    {"TARNWICK_ELEVATED", "0"},
                    {"TARNWICK_BRIDGE_URL_FILE", url_file.string()},
                    {"GSETTINGS_BACKEND", "keyfile"},
                    {"XDG_CONFIG_HOME", config_home.string()}});
    ASSERT_TRUE(app.wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
        << app.output() << app.errors();
    ASSERT_TRUE(app.wait_for_output("System proxy is disabled.", kStartTime)) << app.output();
    const std::string url = read_file(url_file);
    const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.find(':', 7) + 1)));
    const std::string token = url.substr(url.find("token=") + 6, 64);
    testing_support::WsClient ws(port, token, url.substr(0, url.find('/', 7)));
    // The start-up's own update may still hold the configuration; a user tries again.
    const auto patch = [&](const std::string& command, const nlohmann::ordered_json& payload) {
        nlohmann::ordered_json r = ws.invoke(command, {{"payload", payload}});
        for (const auto until = std::chrono::steady_clock::now() + kStartTime;
             r["ok"] != true && std::chrono::steady_clock::now() < until;)
            r = ws.invoke(command, {{"payload", payload}});
        EXPECT_EQ(r["ok"], true) << command << " " << payload.dump() << ": " << r.dump();
    };
    const std::string gsettings =
        "GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME='" + config_home.string() + "' gsettings get ";
    const auto desktop = [&](const std::string& key) {
        std::string out;
        if (FILE* f = ::popen((gsettings + key + " 2>/dev/null").c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
            ::pclose(f);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    const auto listens = [](int p) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };

    patch("patch_pelmar_config", {{"enable_system_proxy", true}});
    auto sys = ws.invoke("get_sys_proxy");
    ASSERT_EQ(sys["ok"], true) << sys.dump();
    // What the home switch compares: on, at the host and the port the core listens on.
    EXPECT_EQ(sys["value"]["enable"], true) << sys.dump();
    EXPECT_EQ(sys["value"]["server"], "127.0.0.1:" + std::to_string(mixed_port_)) << sys.dump();
    EXPECT_TRUE(listens(mixed_port_));
    if (const auto written = desktop("org.gnome.system.proxy.http port"); !written.empty()) {
        EXPECT_EQ(written, std::to_string(mixed_port_));
    }
    auto pac = get_pac();
    EXPECT_NE(pac.body.find("PROXY 127.0.0.1:" + std::to_string(mixed_port_) + ";"),
              std::string::npos)
        << pac.body;

    // The template's port changes: the core moves, and so do the proxy and the PAC.
    const int moved = free_port();
    patch("patch_ruruv_config", {{"mixed-port", moved}});
    sys = ws.invoke("get_sys_proxy");
    EXPECT_EQ(sys["value"]["server"], "127.0.0.1:" + std::to_string(moved)) << sys.dump();
    EXPECT_TRUE(listens(moved));
    pac = get_pac();
    EXPECT_NE(pac.body.find("PROXY 127.0.0.1:" + std::to_string(moved) + ";"), std::string::npos)
        << pac.body;
    EXPECT_EQ(pac.body.find(std::to_string(settings_port)), std::string::npos) << pac.body;

    patch("patch_pelmar_config", {{"enable_system_proxy", false}});
    sys = ws.invoke("get_sys_proxy");
    EXPECT_EQ(sys["value"]["enable"], false) << sys.dump();
    if (const auto mode = desktop("org.gnome.system.proxy mode"); !mode.empty()) {
        EXPECT_EQ(mode, "'none'");
    }

    ws.close();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(kStartTime), 0) << app.errors();
}

// Temporary-looking files, but those of a save the running process `live` has under way.
std::vector<std::string> temp_files_in(const fs::path& dir, pid_t live) {
    std::vector<std::string> out;
    std::error_code ec;
    const std::string own = ".tmp-" + std::to_string(live) + "-";
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos && name.find(own) == std::string::npos)
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(SequenceTest, KillsDuringSavesLeaveNoTemporaryFilesAfterTheNextStart) {
    install(false);
    const std::string id(21, 'A');
    fs::create_directories(home() / "profiles");
    // What crashes left before, and names that only look like them (the user's).
    std::ofstream(home() / ("profiles.tmp-1-" + id)) << "items: []\n";
    std::ofstream(home() / "profiles" / ("LAbc.tmp-99999-" + id)) << "proxies: []\n";
    std::ofstream(home() / "notes.tmp-1-short") << "mine\n";
    std::ofstream(home() / "profiles" / "keep.tmp-x-") << "";
    const fs::path url_file = scratch_.path() / "bridge-url";
    for (int round = 0; round < 6; ++round) {
        AppProcess app(data(), {},
                       {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                        {"TARNWICK_BRIDGE_URL_FILE", url_file.string()}});
        ASSERT_TRUE(app.wait_for_output("bridge http://", kStartTime)) << app.errors();
        // Saves under way when the process is killed.
        const std::string url = read_file(url_file);
        const auto port_at = url.find(':', 7) + 1;
        const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
        const std::string token = url.substr(url.find("token=") + 6, 64);
        testing_support::WsClient ws(port, token, url.substr(0, url.find('/', 7)));
        for (int i = 0; i < 3 + round; ++i) {
            ws.send({{"t", "invoke"},
                     {"id", i},
                     {"cmd", "create_profile"},
                     {"args",
                      {{"item", {{"type", "local"}, {"name", "P" + std::to_string(i)}}},
                       {"file_data", "proxies: []\n"}}}});
        }
        ws.recv();  // at least one is under way or done
        app.signal(SIGKILL);
        app.wait_exit(kStartTime);
    }
    AppProcess last(data(), {}, {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()}});
    ASSERT_TRUE(last.wait_for_output("Silent updater initialized", kStartTime)) << last.errors();
    EXPECT_EQ(temp_files_in(home(), last.pid()), std::vector<std::string>{"notes.tmp-1-short"});
    EXPECT_EQ(temp_files_in(home() / "profiles", last.pid()),
              std::vector<std::string>{"keep.tmp-x-"});
    last.signal(SIGTERM);
    EXPECT_EQ(last.wait_exit(kStartTime), 0) << last.errors();
}

// A quit while the update check waits on a server that never answers ends the check: the
// process goes at once instead of sitting out the check's own 30-second limit.
TEST_F(SequenceTest, AQuitDuringAnUpdateCheckDoesNotWaitForTheServer) {
    install(false);
    tw_test::HttpServer manifest;
    tw_test::Reply silent;
    silent.mode = tw_test::Reply::Mode::StallHeaders;
    manifest.route("/latest.json", silent);
    AppProcess app(data(), {},
                   {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                    {"TARNWICK_UPDATER_ENDPOINT", manifest.url("/latest.json")}});
    // The first check comes about 10 s after the start.
    ASSERT_TRUE(tw_test::eventually([&] { return !manifest.requests().empty(); }, 2min))
        << app.output() << app.errors();
    app.signal(SIGINT);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.output() << app.errors();
}

}  // namespace
