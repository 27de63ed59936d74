// Memory with the main window open beside memory in lightweight mode (the window
// destroyed), in runs of the real application on an X display (`lightweight_bench
// [repetitions]`, 5 by default): the resident set of the application's process, and of the
// process with its web-view helper processes. Without DISPLAY an Xvfb of its own is started.
// Figures are printed as ratios.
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

#include "paired.hpp"
#include "support/bridge_client.hpp"

extern "C" char** environ;

namespace lightweight_bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path build_dir() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

// The process and every descendant.
long tree_rss_kib(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    long total = 0;
    for (const auto& [pid, pp] : parent) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                total += rss_kib(pid);
                break;
            }
        }
    }
    return total;
}

// Samples every half second until three in a row differ by under 2 %.
std::pair<long, long> settled(pid_t pid) {
    std::vector<long> seen;
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
        seen.push_back(tree_rss_kib(pid));
        const auto n = seen.size();
        if (n >= 3) {
            const long a = seen[n - 3], b = seen[n - 1];
            if (a > 0 && std::labs(b - a) * 50 < a) break;
        }
        std::this_thread::sleep_for(500ms);
    }
    return {rss_kib(pid), tree_rss_kib(pid)};
}

bool wait_for(int fd, std::string& text, const std::string& needle) {
    const auto end = Clock::now() + 90s;
    while (text.find(needle) == std::string::npos) {
        if (Clock::now() >= end) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) < 0) return false;
        if (p.revents == 0) continue;
        char buf[8192];
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The resident sets in lightweight mode against the window open: of the process, and of
// the process with its web view processes.
struct Ratios {
    double self = 0;
    double tree = 0;
    // MiB: the window open, and destroyed.
    double open_self = 0, open_tree = 0, light_self = 0, light_tree = 0;
};

// One start of the application in `root`, on `display`, into lightweight mode.
std::optional<Ratios> measure_once(const fs::path& root, const std::string& display) {
    fs::create_directories(root / "bin");
    fs::copy_file(build_dir() / "src" / "tarnwick", root / "bin" / "tarnwick");
    for (const auto& e : fs::directory_iterator(build_dir() / "src")) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("tarnwick-") && name.ends_with(".so"))
            fs::copy_file(e.path(), root / "bin" / name);
    }
    fs::copy_file(build_dir() / "tests" / "standins" / "core" / "standin-core",
                  root / "bin" / "pelmar-mihomo");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path home = root / "data" / "org.tarnwick.desktop.tarnwickproxymanager";
    fs::create_directories(home);
    std::ofstream(home / "pelmar.yaml") << "language: en\n";

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        bool drop = false;
        for (const char* d : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "HOME=",
                              "TARNWICK_", "XDG_RUNTIME_DIR="})
            drop = drop || kv.starts_with(d);
        if (!drop) env.push_back(kv);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("HOME=" + (root / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    env.push_back("TARNWICK_HEADLESS=0");
    env.push_back("TARNWICK_BRIDGE_URL_FILE=" + (root / "url").string());
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t app = spawn({(root / "bin" / "tarnwick").string()}, env, fds[1]);
    ::close(fds[1]);
    std::string out;
    std::optional<Ratios> got;
    if (app > 0 && wait_for(fds[0], out, "新窗口创建成功")) {
        const auto [open_self, open_tree] = settled(app);
        std::ifstream in(root / "url");
        std::string url;
        std::getline(in, url);
        const auto port_at = url.find(':', url.find("//")) + 1;
        const auto port = static_cast<unsigned short>(std::stoi(url.substr(port_at)));
        const std::string token = url.substr(url.find("token=") + 6);
        {
            tw_test::WsClient page(port, token, "http://127.0.0.1:" + std::to_string(port));
            page.invoke("entry_lightweight_mode");
            page.close();
        }
        if (wait_for(fds[0], out, "窗口已摧毁")) {
            const auto [light_self, light_tree] = settled(app);
            std::printf(
                "main window open:       process %6.1f MiB, with web view processes %6.1f MiB\n",
                open_self / 1024.0, open_tree / 1024.0);
            std::printf(
                "main window destroyed:  process %6.1f MiB, with web view processes %6.1f MiB\n",
                light_self / 1024.0, light_tree / 1024.0);
            got = Ratios{static_cast<double>(light_self) / open_self,
                         static_cast<double>(light_tree) / open_tree,
                         open_self / 1024.0,
                         open_tree / 1024.0,
                         light_self / 1024.0,
                         light_tree / 1024.0};
        } else {
            std::fprintf(stderr, "lightweight mode was not entered\n");
        }
    } else {
        std::fprintf(stderr, "the main window was not made\n%s\n", out.c_str());
    }
    if (app > 0) {
        ::kill(app, SIGTERM);
        ::waitpid(app, nullptr, 0);
    }
    ::close(fds[0]);
    return got;
}

}  // namespace

int run_bench(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char templ[] = "/tmp/tw-lightweight-XXXXXX";
    const fs::path root = ::mkdtemp(templ);
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    pid_t xvfb = -1;
    if (display.empty()) {
        display = ":" + std::to_string(90 + ::getpid() % 9);
        xvfb = spawn({"/usr/bin/Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                     {}, -1);
        const std::string sock = "/tmp/.X11-unix/X" + display.substr(1);
        for (int i = 0; i < 100 && !fs::exists(sock); ++i) std::this_thread::sleep_for(100ms);
    }
    std::vector<double> self, tree;
    std::vector<Ratios> runs;
    int rc = 0;
    for (int r = 0; r < reps; ++r) {
        std::printf("repetition %d\n", r + 1);
        const auto got = measure_once(root / std::to_string(r), display);
        if (!got) {
            rc = 1;
            break;
        }
        self.push_back(got->self);
        tree.push_back(got->tree);
        runs.push_back(*got);
    }
    if (rc == 0) {
        std::printf(
            "destroyed / open, median of %d repetitions: process %.2f (%.2f..%.2f), with web "
            "view processes %.2f (%.2f..%.2f)\n",
            reps, bench::median(self), *std::min_element(self.begin(), self.end()),
            *std::max_element(self.begin(), self.end()), bench::median(tree),
            *std::min_element(tree.begin(), tree.end()),
            *std::max_element(tree.begin(), tree.end()));
        auto mib = [&runs](double Ratios::*field) {
            std::vector<double> v;
            for (const auto& r : runs) v.push_back(r.*field);
            return bench::value_text(bench::median(v), 1, "MiB");
        };
        bench::print_figure({"resident set, window destroyed / open: process",
                             mib(&Ratios::light_self), mib(&Ratios::open_self), bench::spread(self),
                             reps, bench::Basis::Memory});
        bench::print_figure({"resident set, window destroyed / open: with web view processes",
                             mib(&Ratios::light_tree), mib(&Ratios::open_tree), bench::spread(tree),
                             reps, bench::Basis::Memory});
    }
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}

}  // namespace lightweight_bench
