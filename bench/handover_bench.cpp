// Second-instance hand-over: from starting a second process to its exit after the running
// instance accepted the request (a whole process start included). Median of the runs. The
// peer, paired in the same run, is a bare process start and exit (/bin/true): the ratio is
// what the hand-over adds to starting a process at all.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "paired.hpp"
#include "program.hpp"

extern "C" char** environ;

namespace handover_bench {
namespace {

namespace fs = std::filesystem;

fs::path executable() {
    if (const char* dir = std::getenv("TARNWICK_BINARY_DIR"))
        return fs::path(dir) / "src" / "tarnwick";
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "tarnwick";
}

std::vector<std::string> environment(const fs::path& data) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        for (const char* drop :
             {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "HOME=", "TARNWICK_HEADLESS="})
            if (kv.starts_with(drop)) kv.clear();
        if (!kv.empty()) env.push_back(kv);
    }
    env.push_back("XDG_DATA_HOME=" + data.string());
    env.push_back("HOME=" + data.string());
    env.push_back("TARNWICK_HEADLESS=1");
    return env;
}

pid_t spawn(const fs::path& data, int out_fd) {
    auto env = environment(data);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string exe = executable().string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The first instance, serving once it printed its address line.
class FirstInstance {
  public:
    FirstInstance() {
        char templ[] = "/tmp/tw-bench-XXXXXX";
        data_ = ::mkdtemp(templ);
        int pipefd[2];
        if (::pipe(pipefd) != 0) return;
        out_ = pipefd[0];
        pid_ = spawn(data_, pipefd[1]);
        ::close(pipefd[1]);
        std::string out;
        while (out.find("bridge ") == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) break;
            char buf[4096];
            auto n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        serving_ = pid_ > 0 && out.find("bridge ") != std::string::npos;
    }
    ~FirstInstance() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        std::error_code ec;
        fs::remove_all(data_, ec);
    }
    FirstInstance(const FirstInstance&) = delete;
    FirstInstance& operator=(const FirstInstance&) = delete;

    bool serving() const { return serving_; }
    // One second instance, started and waited for; whether it handed over and exited cleanly.
    bool hand_over() {
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t second = spawn(data_, devnull);
        ::close(devnull);
        int status = 0;
        ::waitpid(second, &status, 0);
        // The first instance logs each hand-over; keep its pipe from filling.
        char buf[65536];
        pollfd p{out_, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && ::read(out_, buf, sizeof buf) > 0) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    fs::path data_;
    int out_ = -1;
    pid_t pid_ = -1;
    bool serving_ = false;
};

void BM_SecondInstanceHandOver(benchmark::State& state) {
    FirstInstance first;
    if (!first.serving()) {
        state.SkipWithError("the first instance did not start");
        return;
    }
    for (auto _ : state)
        if (!first.hand_over()) state.SkipWithError("the second instance failed");
}

void paired_figures() {
    FirstInstance first;
    if (!first.serving()) std::abort();
    constexpr int kReps = 9;
    const auto bare = [] {
        char exe[] = "/bin/true";
        char* argv[] = {exe, nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, exe, nullptr, nullptr, argv, environ) != 0) std::abort();
        ::waitpid(pid, nullptr, 0);
    };
    bench::print_ratio("second-instance hand-over / a bare process start and exit",
                       bench::paired(
                           kReps, 3,
                           [&first] {
                               if (!first.hand_over()) std::abort();
                           },
                           bare),
                       kReps);
}

void register_benchmarks() {
    BENCHMARK(BM_SecondInstanceHandOver)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5)
        ->Repetitions(7)
        ->ReportAggregatesOnly(true);
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    if (const int code = bench::run_benchmarks(argc, argv)) return code;
    paired_figures();
    return 0;
}

}  // namespace handover_bench
