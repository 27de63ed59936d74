// A whole application start with the stand-in core installed beside it: from process
// start to the core running (its mode line in the log output), and to the interface's
// start page being served by the bridge. Fresh data home each run; median of the runs.
// The core-ready figure is the paired line printed last: start to core ready against its
// bare peer measured in turns with it, the same executable started only as far as the
// dynamic loader mapping its libraries. Only the start is timed, never the stop that
// follows it. (The browser's own first frame is measured by bench/ui_load.mjs.)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "isolation.hpp"
#include "paired.hpp"
#include "support/isolation.hpp"
#include "utils/dirs.hpp"

extern "C" char** environ;

namespace startup_bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path build_dir() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The application with the stand-in core as its core, in a directory of its own.
fs::path install(const fs::path& root) {
    fs::create_directories(root / "bin");
    auto link = [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::create_hard_link(from, to, ec);
        if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    };
    link(build_dir() / "src" / "tarnwick", root / "bin" / "tarnwick");
    for (const auto& e : fs::directory_iterator(build_dir() / "src")) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("tarnwick-") && name.ends_with(".so"))
            link(e.path(), root / "bin" / name);
    }
    link(build_dir() / "tests" / "standins" / "core" / "standin-core",
         root / "bin" / "pelmar-mihomo");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    return root / "bin" / "tarnwick";
}

struct Running {
    pid_t pid = -1;
    int out = -1;
    std::string text;

    // Reads standard output until `needle` shows; false on time-out or end.
    bool wait_for(const std::string& needle) {
        while (text.find(needle) == std::string::npos) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return false;
            char buf[8192];
            auto n = ::read(out, buf, sizeof buf);
            if (n <= 0) return false;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
};

Running launch(const fs::path& exe, const fs::path& root, const fs::path& data,
               const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        bool drop = false;
        for (const char* d :
             {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "HOME=", "XDG_RUNTIME_DIR="})
            drop = drop || kv.starts_with(d);
        if (!drop && !bench::set_by_isolation(kv)) env.push_back(kv);
    }
    for (auto& kv : bench::isolation_env(data)) env.push_back(std::move(kv));
    env.push_back("XDG_DATA_HOME=" + data.string());
    env.push_back("HOME=" + data.string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    env.push_back("TARNWICK_HEADLESS=1");
    env.push_back("TARNWICK_BRIDGE_URL_FILE=" + (data / "url").string());
    for (const auto& kv : extra) env.push_back(kv);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    Running r;
    if (::pipe(fds) != 0) return r;
    const std::string path = exe.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&r.pid, path.c_str(), &fa, nullptr, argv, envp.data()) != 0) r.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    r.out = fds[0];
    return r;
}

// One GET of the start address; true on a 200 answer.
bool fetch_start_page(const std::string& url) {
    // http://127.0.0.1:<port>/...?token=...
    const auto host_end = url.find('/', 7);
    const auto colon = url.rfind(':', host_end);
    const int port = std::stoi(url.substr(colon + 1, host_end - colon - 1));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    const std::string req = "GET " + url.substr(host_end) +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n";
    (void)::write(fd, req.data(), req.size());
    char buf[64] = {};
    auto n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    return n > 0 && std::string(buf).starts_with("HTTP/1.1 200");
}

template <class Until>
void run_starts(benchmark::State& state, Until until) {
    char templ[] = "/tmp/tw-bench-XXXXXX";
    const fs::path root = ::mkdtemp(templ);
    const fs::path exe = install(root);
    int n = 0;
    for (auto _ : state) {
        const fs::path data = root / ("data-" + std::to_string(n++));
        bench::isolate_app_home(data / utils::dirs::kAppIdentifier);
        const auto begin = Clock::now();
        Running app = launch(exe, root, data);
        const bool ok = until(app, data);
        const auto end = Clock::now();
        app.stop();
        if (!ok) {
            state.SkipWithError("the application did not get there");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    fs::remove_all(root);
}

void BM_StartToCoreReady(benchmark::State& state) {
    run_starts(state, [](Running& app, const fs::path&) {
        return app.wait_for("Core running mode changed: NotRunning -> Sidecar");
    });
}

void BM_StartToInterfaceServed(benchmark::State& state) {
    run_starts(state, [](Running& app, const fs::path& data) {
        if (!app.wait_for("bridge ")) return false;
        std::ifstream in(data / "url");
        std::string url;
        std::getline(in, url);
        return !url.empty() && fetch_start_page(url);
    });
}

// Start to core ready against start to libraries mapped (the loader lists them and exits
// before any of the application's code runs), in turns.
void print_core_ready_ratio() {
    char templ[] = "/tmp/tw-bench-XXXXXX";
    const fs::path root = ::mkdtemp(templ);
    const fs::path exe = install(root);
    int n = 0;
    bool ok = true;
    // The started application is stopped by `settle`, outside the timed call: its shutdown
    // (the core's SIGTERM and the wait for it) is no part of its start.
    std::optional<Running> started;
    auto core_ready = [&] {
        const fs::path data = root / ("pair-" + std::to_string(n++));
        bench::isolate_app_home(data / utils::dirs::kAppIdentifier);
        started = launch(exe, root, data);
        ok = started->wait_for("Core running mode changed: NotRunning -> Sidecar") && ok;
    };
    auto stop_started = [&] {
        if (started) started->stop();
        started.reset();
    };
    auto libraries_mapped = [&] {
        Running app = launch(exe, root, root / "loader", {"LD_TRACE_LOADED_OBJECTS=1"});
        char buf[8192];
        while (::read(app.out, buf, sizeof buf) > 0) {
        }
        ::waitpid(app.pid, nullptr, 0);
        app.pid = -1;
        app.stop();
    };
    // A start takes 0.1 to 0.2 s: 15 pairs keep three runs of the bench within 10% of each
    // other on a shared machine, where 9 did not.
    constexpr int kRepetitions = 15;
    const auto f = bench::paired(kRepetitions, 1, core_ready, libraries_mapped, stop_started);
    if (ok)
        bench::print_ratio("start to core ready / start to libraries mapped", f, kRepetitions);
    else
        std::printf("start to core ready: the application did not get there\n");
    fs::remove_all(root);
}

void register_benchmarks() {
    BENCHMARK(BM_StartToCoreReady)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->Repetitions(3);
    BENCHMARK(BM_StartToInterfaceServed)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->Repetitions(3);
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    tw_test::run_isolated(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_core_ready_ratio();
    return 0;
}

}  // namespace startup_bench
