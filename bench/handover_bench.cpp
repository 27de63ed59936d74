// Second-instance hand-over: from starting a second process to its exit after the running
// instance accepted the request (a whole process start included). Median of the runs.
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

void BM_SecondInstanceHandOver(benchmark::State& state) {
    char templ[] = "/tmp/tw-bench-XXXXXX";
    const fs::path data = ::mkdtemp(templ);
    int pipefd[2];
    if (::pipe(pipefd) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    const pid_t first = spawn(data, pipefd[1]);
    ::close(pipefd[1]);
    // The first instance serves once it printed its address line.
    std::string out;
    while (out.find("bridge ") == std::string::npos) {
        pollfd p{pipefd[0], POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        char buf[4096];
        auto n = ::read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (first < 0 || out.find("bridge ") == std::string::npos) {
        state.SkipWithError("the first instance did not start");
    } else {
        const int devnull = ::open("/dev/null", O_WRONLY);
        for (auto _ : state) {
            const pid_t second = spawn(data, devnull);
            int status = 0;
            ::waitpid(second, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                state.SkipWithError("the second instance failed");
            // The first instance logs each hand-over; keep its pipe from filling.
            char buf[65536];
            pollfd p{pipefd[0], POLLIN, 0};
            while (::poll(&p, 1, 0) > 0 && ::read(pipefd[0], buf, sizeof buf) > 0) {
            }
        }
        ::close(devnull);
    }
    if (first > 0) {
        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
    }
    ::close(pipefd[0]);
    std::error_code ec;
    fs::remove_all(data, ec);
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
    return bench::run_benchmarks(argc, argv);
}

}  // namespace handover_bench
