// A whole application start with the stand-in core installed beside it: from process
// start to the core running (its mode line in the log output), and to the interface's
// start page being served by the bridge, with no profile (tiny) and with a 10,000-node,
// 100-group, 50,000-rule one (10k). Fresh data home each run; median of the runs.
// The paired lines printed last measure in turns, within one run:
//  - start to interface served with the 10k profile against the same with none;
//  - the application's own share of the 10k start's runtime configuration: from the line
//    that opens its generation to the end of its validation, less the core's own run of the
//    configuration test inside it, against a bare read and emit of the same profile file
//    through the same YAML library, and against the same with the emitted text saved as a
//    file durably (synced, renamed, its directory synced), as the application must save the
//    configuration the core runs; with the time on a CPU and waiting for one, of both;
//  - start to core ready against the same executable started only as far as the dynamic
//    loader mapping its libraries.
// Only the start is timed, never the stop that follows it. (The browser's own first frame
// is measured by bench/ui_load.mjs.)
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/yaml.hpp"
#include "durable_write.hpp"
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

// Seconds on a CPU and waiting in the run queue for one (/proc's schedstat).
struct Sched {
    double on_cpu = 0;
    double waiting = 0;
    Sched operator-(const Sched& o) const { return {on_cpu - o.on_cpu, waiting - o.waiting}; }
};

Sched read_schedstat(const fs::path& file, Sched to) {
    std::ifstream in(file);
    double cpu_ns = 0, wait_ns = 0;
    if (in >> cpu_ns >> wait_ns) {
        to.on_cpu += cpu_ns / 1e9;
        to.waiting += wait_ns / 1e9;
    }
    return to;
}

// All the threads a process has now; those that ended are not counted.
Sched sched_of(pid_t pid) {
    Sched s;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec))
        s = read_schedstat(t.path() / "schedstat", s);
    return s;
}

struct Running {
    pid_t pid = -1;
    int out = -1;
    std::string text;
    // When each whole line of the output arrived.
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    std::size_t line_start = 0;
    // With `sample`, the process's scheduling figures when each line was read.
    bool sample = false;
    std::vector<Sched> line_sched;

    // Reads standard output until `needle` shows; false on time-out or end.
    bool wait_for(const std::string& needle) {
        while (text.find(needle) == std::string::npos) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return false;
            char buf[8192];
            auto n = ::read(out, buf, sizeof buf);
            if (n <= 0) return false;
            const auto at = Clock::now();
            const Sched sched = sample ? sched_of(pid) : Sched{};
            text.append(buf, static_cast<std::size_t>(n));
            for (auto nl = text.find('\n', line_start); nl != std::string::npos;
                 nl = text.find('\n', line_start)) {
                lines.emplace_back(at, text.substr(line_start, nl - line_start));
                if (sample) line_sched.push_back(sched);
                line_start = nl + 1;
            }
        }
        return true;
    }
    // When the first line holding `needle` arrived.
    std::optional<Clock::time_point> arrival(const std::string& needle) const {
        const auto i = line_holding(needle);
        return i ? std::optional(lines[*i].first) : std::nullopt;
    }
    std::optional<Sched> sched_at(const std::string& needle) const {
        const auto i = line_holding(needle);
        return i && *i < line_sched.size() ? std::optional(line_sched[*i]) : std::nullopt;
    }
    std::optional<std::size_t> line_holding(const std::string& needle) const {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].second.find(needle) != std::string::npos) return i;
        return std::nullopt;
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
               const std::vector<std::string>& extra = {}, bool sample = false) {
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
    r.sample = sample;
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

constexpr const char* kCoreReady = "Core running mode changed: NotRunning -> Sidecar";
constexpr const char* kLargeUid = "Lstartup10k";

// 10,000 nodes, 100 groups of 100 of them and 50,000 rules spread over the groups.
const std::string& large_profile() {
    static const std::string text = [] {
        std::string s = "mixed-port: 7890\nmode: rule\nproxies:\n";
        for (int i = 0; i < 10000; ++i)
            s += fmt::format(
                "- {{name: 'node-{0}', type: ss, server: 10.{1}.{2}.{3}, port: {4}, cipher: "
                "aes-128-gcm, password: 'secret-{0}', udp: true}}\n",
                i, i / 65536, (i / 256) % 256, i % 256, 1000 + i % 50000);
        s += "proxy-groups:\n";
        for (int g = 0; g < 100; ++g) {
            s += fmt::format("- name: 'group-{}'\n  type: select\n  proxies:\n", g);
            for (int k = 0; k < 100; ++k) s += fmt::format("  - 'node-{}'\n", g * 100 + k);
        }
        s += "rules:\n";
        for (int i = 0; i < 50000; ++i)
            s += fmt::format("- DOMAIN-SUFFIX,site-{}.example.com,group-{}\n", i, i % 100);
        s += "- MATCH,DIRECT\n";
        return s;
    }();
    return text;
}

enum ProfileSize { kTiny = 0, kLarge = 1 };

// A fresh data home; with the large profile as the current one.
void prepare_home(const fs::path& data, ProfileSize size, std::string_view settings = {}) {
    const fs::path home = data / utils::dirs::kAppIdentifier;
    bench::isolate_app_home(home, settings);
    if (size != kLarge) return;
    fs::create_directories(home / "profiles");
    std::ofstream(home / "profiles.yaml")
        << "current: " << kLargeUid << "\nitems:\n- uid: " << kLargeUid
        << "\n  type: local\n  name: large\n  file: " << kLargeUid << ".yaml\n";
    std::ofstream(home / "profiles" / (std::string(kLargeUid) + ".yaml")) << large_profile();
}

bool interface_served(Running& app, const fs::path& data) {
    if (!app.wait_for("bridge ")) return false;
    std::ifstream in(data / "url");
    std::string url;
    std::getline(in, url);
    return !url.empty() && fetch_start_page(url);
}

// One installation for a bench's starts, removed with it.
struct Installation {
    fs::path root;
    fs::path exe;
    int n = 0;
    Installation() {
        char templ[] = "/tmp/tw-bench-XXXXXX";
        root = ::mkdtemp(templ);
        exe = install(root);
    }
    ~Installation() { fs::remove_all(root); }
    fs::path next_data() { return root / ("data-" + std::to_string(n++)); }
};

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One start in a fresh data home, timed until `until` holds; nullopt when it never did.
template <class Until>
std::optional<double> timed_start(Installation& inst, ProfileSize size, Until until) {
    const fs::path data = inst.next_data();
    prepare_home(data, size);
    const auto begin = Clock::now();
    Running app = launch(inst.exe, inst.root, data);
    const bool ok = until(app, data);
    const auto end = Clock::now();
    app.stop();
    if (!ok) return std::nullopt;
    return seconds_between(begin, end);
}

template <class Until>
void run_starts(benchmark::State& state, Until until) {
    Installation inst;
    const auto size = static_cast<ProfileSize>(state.range(0));
    for (auto _ : state) {
        const auto took = timed_start(inst, size, until);
        if (!took) {
            state.SkipWithError("the application did not get there");
            break;
        }
        state.SetIterationTime(*took);
    }
    state.SetLabel(size == kLarge ? "10k profile" : "tiny");
}

void BM_StartToCoreReady(benchmark::State& state) {
    run_starts(state, [](Running& app, const fs::path&) { return app.wait_for(kCoreReady); });
}

void BM_StartToInterfaceServed(benchmark::State& state) {
    run_starts(state, interface_served);
}

// Seconds of one side of a pair; nullopt when it did not get there.
using Side = std::function<std::optional<double>()>;

// Each repetition measures both sides back to back, alternating which goes first; prints the
// per-repetition ratios' median, smallest and largest, and each side's median.
bool print_alternating(const std::string& what, int repetitions, const Side& subject,
                       const Side& peer, std::optional<bench::Goal> goal = std::nullopt) {
    std::vector<double> ratios, subjects, peers;
    for (int r = 0; r < repetitions; ++r) {
        std::optional<double> s, p;
        if (r % 2) {
            p = peer();
            s = subject();
        } else {
            s = subject();
            p = peer();
        }
        if (!s || !p) {
            std::printf("%s: the application did not get there\n", what.c_str());
            return false;
        }
        subjects.push_back(*s);
        peers.push_back(*p);
        ratios.push_back(*s / *p);
    }
    const auto r = bench::spread(ratios);
    std::printf(
        "%s: %.2fx (median of %d per-repetition ratios, %.2f..%.2f; %.1f ms vs %.1f ms)%s\n",
        what.c_str(), r.median, repetitions, r.low, r.high, bench::median(subjects) * 1e3,
        bench::median(peers) * 1e3, bench::goal_text(goal).c_str());
    bench::print_figure({what, bench::value_text(bench::median(subjects), 1e3, "ms"),
                         bench::value_text(bench::median(peers), 1e3, "ms"), r, repetitions,
                         bench::Basis::Wall, goal});
    return true;
}

// Start to interface served with the 10k profile against the same with no profile.
void print_served_ratio() {
    Installation inst;
    auto served = [&inst](ProfileSize size) { return timed_start(inst, size, interface_served); };
    constexpr int kRepetitions = 9;
    print_alternating(
        "start to interface served, 10k profile / tiny", kRepetitions,
        [&] { return served(kLarge); }, [&] { return served(kTiny); }, bench::Goal{1.2});
}

// The 10k start's runtime configuration, the application's share: from the line opening the
// generation to the validation's verdict, less the core's configuration test between its
// directory line and its result line. The lines are read as they arrive, at debug level; the
// application's threads' time on a CPU and waiting for one over the same stretch goes to
// `sched`.
std::optional<double> generation_and_validation(Installation& inst, std::vector<Sched>& sched) {
    const fs::path data = inst.next_data();
    prepare_home(data, kLarge, "app_log_level: debug\n");
    Running app = launch(inst.exe, inst.root, data, {}, true);
    const bool ok = app.wait_for("配置验证成功");
    app.stop();
    if (!ok) return std::nullopt;
    constexpr const char* kBegin = "生成运行时配置";
    constexpr const char* kCoreBegin = "验证目录";
    constexpr const char* kCoreEnd = "-------- 验证结果 --------";
    constexpr const char* kEnd = "配置验证成功";
    const auto begin = app.arrival(kBegin);
    const auto core_begin = app.arrival(kCoreBegin);
    const auto core_end = app.arrival(kCoreEnd);
    const auto end = app.arrival(kEnd);
    if (!begin || !core_begin || !core_end || !end) return std::nullopt;
    sched.push_back((*app.sched_at(kEnd) - *app.sched_at(kBegin)) -
                    (*app.sched_at(kCoreEnd) - *app.sched_at(kCoreBegin)));
    return seconds_between(*begin, *end) - seconds_between(*core_begin, *core_end);
}

Sched own_thread() {
    return read_schedstat("/proc/thread-self/schedstat", {});
}

// Both sides' time on a CPU and waiting for one, repetition by repetition: the application's
// threads include those doing other parts of the start meanwhile.
void print_sched(const std::string& what, const std::vector<Sched>& app,
                 const std::vector<Sched>& peer) {
    std::vector<double> ratios, app_cpu, app_wait, peer_cpu, peer_wait;
    for (std::size_t i = 0; i < app.size() && i < peer.size(); ++i) {
        if (peer[i].on_cpu > 0) ratios.push_back(app[i].on_cpu / peer[i].on_cpu);
        app_cpu.push_back(app[i].on_cpu);
        app_wait.push_back(app[i].waiting);
        peer_cpu.push_back(peer[i].on_cpu);
        peer_wait.push_back(peer[i].waiting);
    }
    if (ratios.empty()) return;
    const auto r = bench::spread(ratios);
    std::printf(
        "%s: %.2fx (%.2f..%.2f); the application's threads on a CPU %.1f ms, waiting for one "
        "%.1f ms; the peer %.1f ms and %.1f ms (medians)\n",
        what.c_str(), r.median, r.low, r.high, bench::median(app_cpu) * 1e3,
        bench::median(app_wait) * 1e3, bench::median(peer_cpu) * 1e3,
        bench::median(peer_wait) * 1e3);
    bench::print_figure({what, bench::value_text(bench::median(app_cpu), 1e3, "ms CPU"),
                         bench::value_text(bench::median(peer_cpu), 1e3, "ms CPU"), r,
                         static_cast<int>(ratios.size()), bench::Basis::Cpu});
}

void print_generation_ratio() {
    Installation inst;
    const fs::path file = inst.root / "profile.yaml";
    const fs::path emitted = inst.root / "emitted.yaml";
    std::ofstream(file) << large_profile();
    std::vector<Sched> app_sched, peer_sched;
    // `save`: the emitted text replaces a file as the application's saves do.
    auto bare = [&](bool save) -> std::optional<double> {
        const Sched sched0 = own_thread();
        const auto begin = Clock::now();
        std::ifstream in(file, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        auto value = base::yaml::parse(ss.str());
        if (!value) return std::nullopt;
        std::string text = base::yaml::to_string(*value);
        benchmark::DoNotOptimize(text);
        if (save) bench::durable_write(emitted, text, true);
        const double took = seconds_between(begin, Clock::now());
        if (save) peer_sched.push_back(own_thread() - sched0);
        return took;
    };
    constexpr int kRepetitions = 7;
    auto subject = [&] { return generation_and_validation(inst, app_sched); };
    // The application writes the configuration the core runs as a durable file; a peer that
    // writes none has less to do.
    print_alternating("10k profile generation+validation / bare read+emit, no file written",
                      kRepetitions, subject, [&] { return bare(false); });
    app_sched.clear();
    if (print_alternating(
            "10k profile generation+validation / bare read+emit+durable save", kRepetitions,
            subject, [&] { return bare(true); }, bench::Goal{1.5})) {
        print_sched("10k profile generation+validation / bare read+emit+durable save, CPU time",
                    app_sched, peer_sched);
    }
}

// Start to core ready against start to libraries mapped (the loader lists them and exits
// before any of the application's code runs), in turns.
void print_core_ready_ratio() {
    Installation inst;
    bool ok = true;
    // The started application is stopped by `settle`, outside the timed call: its shutdown
    // (the core's SIGTERM and the wait for it) is no part of its start.
    std::optional<Running> started;
    auto core_ready = [&] {
        const fs::path data = inst.next_data();
        bench::isolate_app_home(data / utils::dirs::kAppIdentifier);
        started = launch(inst.exe, inst.root, data);
        ok = started->wait_for(kCoreReady) && ok;
    };
    auto stop_started = [&] {
        if (started) started->stop();
        started.reset();
    };
    auto libraries_mapped = [&] {
        Running app =
            launch(inst.exe, inst.root, inst.root / "loader", {"LD_TRACE_LOADED_OBJECTS=1"});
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
}

void register_benchmarks() {
    for (auto* b :
         {benchmark::RegisterBenchmark("BM_StartToCoreReady", BM_StartToCoreReady),
          benchmark::RegisterBenchmark("BM_StartToInterfaceServed", BM_StartToInterfaceServed)})
        b->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Arg(kTiny)
            ->Arg(kLarge)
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
    print_served_ratio();
    print_generation_ratio();
    print_core_ready_ratio();
    return 0;
}

}  // namespace startup_bench
