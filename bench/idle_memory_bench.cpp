// Memory of the idle headless application with a 2,000-proxy profile taken and the
// stand-in core running: the resident set (VmRSS, split into file-backed and anonymous
// pages) and the proportional set (Pss) of the application's own process. Its peer, in
// the same run, is the same executable started the same way with no profile taken: the
// difference is what the profile's proxies cost. Beside them, for scale, the same
// executable with the profile and the web view's libraries loaded at start (LD_PRELOAD),
// as they were when the program linked them. The C heap's part of each is shown beside: its
// main arena and the arenas of its threads. Each repetition starts all three, in turns;
// the ratios printed are the medians of the per-repetition ratios. Last it lists what
// holds the median run's resident set, mapping by mapping.
//   idle_memory_bench [repetitions]      (after `make bench`; 5 repetitions by default)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "isolation.hpp"
#include "paired.hpp"
#include "support/bridge_client.hpp"
#include "support/isolation.hpp"

extern "C" char** environ;

namespace idle_memory_bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kProxies = 2000;
// The libraries the window's module brings, as the program linked them before.
constexpr const char* kEagerLibraries = "libwebkit2gtk-4.1.so.0";

fs::path build_dir() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

void place(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The application, its modules and the stand-in core as its core.
void install(const fs::path& bin) {
    fs::create_directories(bin);
    const fs::path src = build_dir() / "src";
    place(src / "tarnwick", bin / "tarnwick");
    for (const auto& e : fs::directory_iterator(src)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("tarnwick-") && name.ends_with(".so")) place(e.path(), bin / name);
    }
    place(build_dir() / "tests" / "standins" / "core" / "standin-core", bin / "pelmar-mihomo");
}

std::string profile_yaml() {
    std::string y = "proxies:\n";
    for (int i = 0; i < kProxies; ++i) {
        y += "  - { name: n" + std::to_string(i) +
             ", type: ss, server: 127.0.0.1, port: " + std::to_string(1000 + i) +
             ", cipher: aes-128-gcm, password: x }\n";
    }
    y += "proxy-groups:\n  - { name: All, type: select, proxies: [";
    for (int i = 0; i < kProxies; ++i) y += (i ? ", n" : "n") + std::to_string(i);
    y += "] }\nrules:\n  - MATCH,All\n";
    return y;
}

struct Memory {
    long rss = 0, rss_file = 0, rss_anon = 0, pss = 0;  // KiB
    // The C heap's resident KiB: the main arena ([heap]) and the threads' arenas.
    long heap_main = 0, heap_threads = 0;
    int thread_arenas = 0;
    bool webkit_mapped = false, mozjs_mapped = false;
    // Resident KiB by what is mapped: a file's name, or [anon], [heap], [stack].
    std::vector<std::pair<long, std::string>> holders;
};

// The resident set by mapping, largest first; a file's mappings count together, and the
// pages written over in its relocated data count as its own.
std::vector<std::pair<long, std::string>> holders_of(const std::string& proc) {
    std::map<std::string, long> by;
    std::ifstream smaps(proc + "/smaps");
    std::string line, name;
    while (std::getline(smaps, line)) {
        std::istringstream f(line);
        std::string range, perms, offset, dev, inode;
        if (line.find('-') < line.find(' ') && (f >> range >> perms >> offset >> dev >> inode)) {
            name.clear();
            f >> name;
            if (name.empty()) name = "[anon]";
            if (name.starts_with("[stack")) name = "[stack]";
            name = fs::path(name).filename().string();
        } else if (line.starts_with("Rss:")) {
            by[name] += std::stol(line.substr(4));
        }
    }
    std::vector<std::pair<long, std::string>> out;
    for (auto& [n, kib] : by) out.emplace_back(kib, n);
    std::sort(out.rbegin(), out.rend());
    return out;
}

// The threads' arenas of the C heap are the anonymous mappings that start on a multiple of
// their fixed 64 MiB reservation (another anonymous mapping starts there only by chance).
void heap_of(const std::string& proc, Memory& m) {
    constexpr unsigned long kArenaReservation = 64ul << 20;
    std::ifstream smaps(proc + "/smaps");
    std::string line;
    enum { Other, Main, Thread } in = Other;
    while (std::getline(smaps, line)) {
        std::istringstream f(line);
        std::string range, perms, offset, dev, inode, name;
        if (line.find('-') < line.find(' ') && (f >> range >> perms >> offset >> dev >> inode)) {
            f >> name;
            const unsigned long start = std::stoul(range.substr(0, range.find('-')), nullptr, 16);
            in = name == "[heap]"                                 ? Main
                 : name.empty() && start % kArenaReservation == 0 ? Thread
                                                                  : Other;
            if (in == Thread) ++m.thread_arenas;
        } else if (line.starts_with("Rss:") && in != Other) {
            (in == Main ? m.heap_main : m.heap_threads) += std::stol(line.substr(4));
        }
    }
}

long field_kib(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    }
    return 0;
}

Memory memory_of(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    Memory m;
    m.rss = field_kib(proc + "/status", "VmRSS:");
    m.rss_file = field_kib(proc + "/status", "RssFile:");
    m.rss_anon = field_kib(proc + "/status", "RssAnon:");
    m.pss = field_kib(proc + "/smaps_rollup", "Pss:");
    std::ifstream maps(proc + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        m.webkit_mapped = m.webkit_mapped || line.find("libwebkit2gtk") != std::string::npos;
        m.mozjs_mapped = m.mozjs_mapped || line.find("libmozjs") != std::string::npos;
    }
    m.holders = holders_of(proc);
    heap_of(proc, m);
    return m;
}

// Samples every half second until three in a row differ by under 1 %.
Memory settled(pid_t pid) {
    std::vector<long> seen;
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
        seen.push_back(memory_of(pid).rss);
        const auto n = seen.size();
        if (n >= 3) {
            const long a = seen[n - 3], b = seen[n - 1];
            if (a > 0 && std::labs(b - a) * 100 < a) break;
        }
        std::this_thread::sleep_for(500ms);
    }
    return memory_of(pid);
}

class App {
  public:
    App(const fs::path& root, bool eager) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string kv(*e);
            bool drop = false;
            for (const char* d : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "HOME=",
                                  "XDG_RUNTIME_DIR=", "LD_PRELOAD="})
                drop = drop || kv.starts_with(d);
            if (!drop && !bench::set_by_isolation(kv)) env.push_back(kv);
        }
        for (auto& kv : bench::isolation_env(root)) env.push_back(std::move(kv));
        env.push_back("XDG_DATA_HOME=" + (root / "data").string());
        env.push_back("HOME=" + (root / "data").string());
        env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
        env.push_back("TARNWICK_HEADLESS=1");
        env.push_back("TARNWICK_BRIDGE_URL_FILE=" + (root / "url").string());
        if (eager) env.push_back(std::string("LD_PRELOAD=") + kEagerLibraries);
        const std::string exe = (root / "bin" / "tarnwick").string();
        std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~App() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& output() const { return text_; }

    bool wait_for(const std::string& needle) {
        const auto end = Clock::now() + 60s;
        while (text_.find(needle) == std::string::npos) {
            if (pid_ <= 0 || Clock::now() >= end) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 1000) < 0) return false;
            if (p.revents == 0) continue;
            char buf[8192];
            const auto n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            text_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

// One start: the profile taken (none when `profile` is empty), then the memory once it has
// settled; nothing on failure.
std::optional<Memory> measure(const fs::path& root, bool eager, const std::string& profile) {
    std::error_code ec;
    fs::remove_all(root, ec);
    install(root / "bin");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    bench::isolate_app_home(root / "data" / "org.tarnwick.desktop.tarnwickproxymanager",
                            "language: en\n");

    App app(root, eager);
    if (!app.wait_for("Core running mode changed: NotRunning -> Sidecar") ||
        !app.wait_for("bridge ")) {
        std::fprintf(stderr, "the application did not start\n%s\n", app.output().c_str());
        return std::nullopt;
    }
    std::string url;
    for (int i = 0; i < 100 && url.empty(); ++i) {
        std::ifstream in(root / "url");
        std::getline(in, url);
        if (url.empty()) std::this_thread::sleep_for(50ms);
    }
    if (url.empty()) return std::nullopt;
    const auto port_at = url.find(':', url.find("//")) + 1;
    const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
    const std::string token = url.substr(url.find("token=") + 6);
    if (profile.empty()) {
        // The page's first call, as with a profile, so both sides have served one view.
        tw_test::WsClient page(port, token, "http://127.0.0.1:" + std::to_string(port));
        page.invoke("get_proxy_view");
        page.close();
    } else {
        using tw_test::Json;
        tw_test::WsClient page(port, token, "http://127.0.0.1:" + std::to_string(port));
        const Json made =
            page.invoke("create_profile",
                        {{"item", {{"type", "local"}, {"name", "Big"}}}, {"fileData", profile}});
        const Json listed = page.invoke("get_profiles");
        std::string uid;
        for (const auto& item : listed["value"]["items"]) {
            if (item["name"] == "Big") uid = item["uid"];
        }
        if (uid.empty()) {
            std::fprintf(stderr, "the profile was not made: %s\n%s\n",
                         made.dump().substr(0, 400).c_str(), listed.dump().substr(0, 400).c_str());
            return std::nullopt;
        }
        // A switch may still be under way from the start-up.
        Json taken;
        for (int i = 0; i < 40; ++i) {
            if (i > 0) std::this_thread::sleep_for(500ms);
            taken = page.invoke("patch_profiles_config", {{"profiles", {{"current", uid}}}});
            if (taken["value"]["status"] != "busy") break;
        }
        if (uid.empty() || taken["value"]["status"] != "valid") {
            std::fprintf(stderr, "the profile was not taken: %s\n", taken.dump().c_str());
            return std::nullopt;
        }
        // The view follows the core's reload.
        std::size_t records = 0;
        for (int i = 0; i < 40 && records < static_cast<std::size_t>(kProxies); ++i) {
            if (i > 0) std::this_thread::sleep_for(500ms);
            records = page.invoke("get_proxy_view")["value"]["records"].size();
        }
        if (records < static_cast<std::size_t>(kProxies))
            std::fprintf(stderr, "note: the proxy view lists %zu records\n", records);
        page.close();
    }
    return settled(app.pid());
}

void print(const char* what, const Memory& m) {
    std::printf(
        "%-34s VmRSS %6.1f MiB (file %5.1f, anon %5.1f; C heap: main %4.1f, %d thread "
        "arenas %4.1f)  Pss %6.1f MiB  %s%s\n",
        what, m.rss / 1024.0, m.rss_file / 1024.0, m.rss_anon / 1024.0, m.heap_main / 1024.0,
        m.thread_arenas, m.heap_threads / 1024.0, m.pss / 1024.0,
        m.webkit_mapped ? "[WebKitGTK mapped] " : "",
        m.mozjs_mapped ? "[SpiderMonkey mapped]" : "");
}

}  // namespace

int run_bench(int argc, char** argv) {
    tw_test::run_isolated(argc, argv);
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char templ[] = "/tmp/tw-idle-memory-XXXXXX";
    const fs::path root = ::mkdtemp(templ);
    const std::string profile = profile_yaml();
    std::vector<double> rss_ratios, pss_ratios, eager_ratios;
    std::vector<double> rss_mib, bare_rss_mib, eager_rss_mib;
    std::vector<Memory> lazy_runs;
    int rc = 0;
    enum Side { WithProfile, NoProfile, Eager };
    for (int r = 0; r < reps && rc == 0; ++r) {
        std::optional<Memory> got[3];
        // Turns that change from one repetition to the next, so no side always runs on a
        // warmer page cache.
        for (int k = 0; k < 3 && rc == 0; ++k) {
            const Side side = static_cast<Side>((k + r) % 3);
            const char* dir = side == WithProfile ? "profile"
                              : side == NoProfile ? "bare"
                                                  : "eager";
            got[side] = measure(root / dir, side == Eager, side == NoProfile ? "" : profile);
            if (!got[side]) rc = 1;
        }
        if (rc != 0) break;
        const Memory& with = *got[WithProfile];
        const Memory& bare = *got[NoProfile];
        const Memory& eager = *got[Eager];
        std::printf("repetition %d\n", r + 1);
        print("  idle, 2,000-proxy profile:", with);
        print("  idle, no profile:", bare);
        print("  idle, profile, libraries at start:", eager);
        rss_ratios.push_back(static_cast<double>(with.rss) / bare.rss);
        pss_ratios.push_back(static_cast<double>(with.pss) / bare.pss);
        eager_ratios.push_back(static_cast<double>(with.rss) / eager.rss);
        rss_mib.push_back(with.rss / 1024.0);
        bare_rss_mib.push_back(bare.rss / 1024.0);
        eager_rss_mib.push_back(eager.rss / 1024.0);
        lazy_runs.push_back(with);
    }
    if (rc == 0) {
        std::printf(
            "median over %d repetitions: VmRSS %.1f MiB with the profile beside %.1f MiB with "
            "none: %.2fx (%.2f..%.2f; Pss %.2fx, %.2f..%.2f); libraries at start %.1f MiB (on "
            "first use / at start %.2fx)\n",
            reps, bench::median(rss_mib), bench::median(bare_rss_mib), bench::median(rss_ratios),
            *std::min_element(rss_ratios.begin(), rss_ratios.end()),
            *std::max_element(rss_ratios.begin(), rss_ratios.end()), bench::median(pss_ratios),
            *std::min_element(pss_ratios.begin(), pss_ratios.end()),
            *std::max_element(pss_ratios.begin(), pss_ratios.end()), bench::median(eager_rss_mib),
            bench::median(eager_ratios));
        bench::print_figure({"idle VmRSS, 2,000-proxy profile / no profile",
                             bench::value_text(bench::median(rss_mib), 1, "MiB"),
                             bench::value_text(bench::median(bare_rss_mib), 1, "MiB"),
                             bench::spread(rss_ratios), reps, bench::Basis::Memory});
        // What holds the median run's resident set.
        std::sort(lazy_runs.begin(), lazy_runs.end(),
                  [](const Memory& a, const Memory& b) { return a.rss < b.rss; });
        const Memory& mid = lazy_runs[lazy_runs.size() / 2];
        std::printf("resident in the median run with the profile, largest first:\n");
        for (std::size_t i = 0; i < mid.holders.size() && i < 16; ++i)
            std::printf("  %6.2f MiB  %s\n", mid.holders[i].first / 1024.0,
                        mid.holders[i].second.c_str());
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}

}  // namespace idle_memory_bench
