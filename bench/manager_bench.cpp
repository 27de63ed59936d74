// The core manager against the stand-in core: time from a start request to a ready Sidecar
// (the start with its readiness probes; the stop is not timed), and the cost of one
// validation of a new candidate by the core's test mode, and of a repeated one. The new
// candidate's peer, paired in the same run, is the core's test mode run bare on the same
// text: the stand-in started with `-t` on a file and waited for.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app_runtime.hpp"
#include "base/runtime.hpp"
#include "base/yaml.hpp"
#include "config/config.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "core/validate.hpp"
#include "dravlin/client/state.hpp"
#include "paired.hpp"
#include "program.hpp"
#include "support/neighbours.hpp"
#include "support/standin_core.hpp"
#include "support/temp_home.hpp"
#include "test_world.hpp"
#include "utils/dirs.hpp"

extern "C" char** environ;

namespace manager_bench {
namespace {

namespace fs = std::filesystem;

base::Runtime& runtime() {
    return bench::app_runtime();
}

template <class T>
T run(boost::asio::awaitable<T> a) {
    return boost::asio::co_spawn(runtime().executor(), std::move(a), boost::asio::use_future).get();
}

// The desktop's proxy setting is never touched by the bench.
class NoSystemProxy final : public core::proxy_control::SystemProxy {
  public:
    boost::asio::awaitable<base::Status> update_system_proxy() override {
        co_return base::Status{};
    }
    boost::asio::awaitable<base::Status> clear_system_proxy() override { co_return base::Status{}; }
    boost::asio::awaitable<bool> pause_system_proxy_guard() override { co_return true; }
    boost::asio::awaitable<base::Status> refresh_guard() override { co_return base::Status{}; }
    boost::asio::awaitable<base::Status> clear_local_system_proxy() override {
        co_return base::Status{};
    }
    core::notify::notification::PendingFailures& failures() override { return failures_; }

  private:
    core::notify::notification::PendingFailures failures_{[] {}};
};

// A client of the core the manager starts in the home set up before it.
std::shared_ptr<dravlin::mihomo::Mihomo> sidecar_client() {
    dravlin::mihomo::ControllerSettings controller;
    controller.socket_path = utils::dirs::sidecar_ipc_path()->string();
    return *dravlin::mihomo::setup(controller, runtime().executor());
}

// As the manager's tests set it up: a home of its own, copies of the stand-in named as the
// real cores, no service, the test doubles of the configuration side and the service road,
// and a run state of its own.
struct Setup {
    tw_test::TempAppHome home;
    NoSystemProxy no_system_proxy;
    tw_test::RecordingPublisher run_state;
    core::notify::notification::PendingFailures failures{[] {}};
    tw_test::TestManager managed{no_system_proxy, run_state.state, failures, sidecar_client()};
    Setup() {
        const fs::path bin = home.root() / "bin";
        fs::create_directories(bin);
        for (auto name : {"pelmar-mihomo", "pelmar-mihomo-alpha"}) {
            fs::copy_file(tw_test::StandinCore::binary_path(), bin / name);
        }
        managed.configuration.cores = bin;
        run_state.state.update_service_state({core::runstate::ServiceHealthKind::NotInstalled, {}});
        // The runtime the core runs is the runtime record's configuration.
        run([]() -> boost::asio::awaitable<int> {
            auto runtime = co_await tw_test::own_config().runtime();
            runtime.edit_draft([](config::runtime::IRuntime& r) {
                r = config::runtime::IRuntime{};
                r.config = *base::yaml::parse("mode: rule\n")->as_mapping();
            });
            runtime.apply();
            co_return 0;
        }());
    }
    core::manager::CoreManager& manager() { return managed.manager; }
};

Setup& setup() {
    static Setup& s = []() -> Setup& {
        base::set_global_runtime(runtime());
        bench::among_test_neighbours();
        static Setup made;
        return made;
    }();
    return s;
}

void BM_StartToReady(benchmark::State& st) {
    setup();
    for (auto _ : st) {
        auto started = run(core::manager::lifecycle::start_core(setup().manager()));
        st.PauseTiming();
        if (!started) {
            st.SkipWithError(started.error().chained().c_str());
            break;
        }
        auto stopped = run(core::manager::lifecycle::stop_core(setup().manager()));
        if (!stopped) {
            st.SkipWithError(stopped.error().chained().c_str());
            break;
        }
        st.ResumeTiming();
    }
}

void BM_ValidateNewCandidate(benchmark::State& st) {
    setup();
    long n = 0;
    for (auto _ : st) {
        auto r = run(setup().managed.validator.validate_config_with_core(
            fmt::format("mode: rule\nx-run: {}\n", ++n)));
        if (!r || !r->is_valid()) {
            st.SkipWithError("validation failed");
            break;
        }
    }
}

void BM_ValidateRepeatedCandidate(benchmark::State& st) {
    setup();
    const std::string text = "mode: rule\nx-repeated: true\n";
    (void)run(setup().managed.validator.validate_config_with_core(text));
    for (auto _ : st) {
        auto r = run(setup().managed.validator.validate_config_with_core(text));
        benchmark::DoNotOptimize(r);
    }
}

void register_benchmarks() {
    BENCHMARK(BM_StartToReady)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10)
        ->Repetitions(5);
    BENCHMARK(BM_ValidateNewCandidate)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5);
    BENCHMARK(BM_ValidateRepeatedCandidate)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(5);
}

// The stand-in's test mode on `file`, run to its end; its exit status.
int bare_test(const fs::path& home, const fs::path& file) {
    const std::string exe = tw_test::StandinCore::binary_path();
    const std::string dir = home.string();
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>(exe.c_str()),
                    const_cast<char*>("-d"),
                    const_cast<char*>(dir.c_str()),
                    const_cast<char*>("-t"),
                    const_cast<char*>("-f"),
                    const_cast<char*>(path.c_str()),
                    nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void paired_figures() {
    setup();
    constexpr int kReps = 15;
    const fs::path home = setup().home.root() / "bare-core";
    fs::create_directories(home);
    long n = 1'000'000;
    const auto validate = [&n] {
        auto r = run(setup().managed.validator.validate_config_with_core(
            fmt::format("mode: rule\nx-run: {}\n", ++n)));
        if (!r || !r->is_valid()) std::abort();
    };
    long m = 0;
    const auto bare = [&] {
        const fs::path file = home / "candidate.yaml";
        std::ofstream(file) << fmt::format("mode: rule\nx-run: {}\n", ++m);
        if (bare_test(home, file) != 0) std::abort();
    };
    bench::print_ratio("validation of a new candidate / the core's test mode run bare on it",
                       bench::paired(kReps, 3, validate, bare), kReps);
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    if (const int code = bench::run_benchmarks(argc, argv)) return code;
    paired_figures();
    return 0;
}

}  // namespace manager_bench
