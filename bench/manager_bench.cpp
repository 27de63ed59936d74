// The core manager against the stand-in core: time from a start request to a ready Sidecar
// (the start with its readiness probes; the stop is not timed), and the cost of one
// validation of a new candidate by the core's test mode, and of a repeated one.

#include <unistd.h>

#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../tests/support/sidecar_dir.hpp"
#include "../tests/support/standin_core.cpp"
#include "base/runtime.hpp"
#include "base/yaml.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/core_api.hpp"
#include "core/manager/env.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "core/sysopt/state.hpp"
#include "core/validate.hpp"
#include "dravlin/client/state.hpp"
#include "platform/local_socket.hpp"
#include "platform/process_sidecar.hpp"
#include "service_ipc/execution.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"
#include "utils/dirs.hpp"
#include "utils/yaml_transform.hpp"

namespace {

namespace fs = std::filesystem;

base::Runtime& runtime() {
    static base::Runtime rt(2);
    return rt;
}

template <class T>
T run(boost::asio::awaitable<T> a) {
    return boost::asio::co_spawn(runtime().executor(), std::move(a), boost::asio::use_future).get();
}

// The configuration side: no settings, nothing to store or update.
class BenchConfiguration final : public core::manager::Configuration {
  public:
    core::manager::CoreSettings settings() override { return {}; }
    boost::asio::awaitable<std::shared_ptr<void>> lock_config_change() override {
        auto guard =
            std::make_shared<base::AsyncMutex::Guard>(co_await config::config::lock_update());
        co_return std::static_pointer_cast<void>(guard);
    }
    void commit_runtime_draft() override {}
    boost::asio::awaitable<base::Status> disable_tun_and_save() override {
        co_return base::Status{};
    }
    boost::asio::awaitable<base::Status> store_core_name(std::string) override {
        co_return base::fail("settings are not available");
    }
    boost::asio::awaitable<base::Status> update_config() override { co_return base::Status{}; }
    boost::asio::awaitable<void> wait_for_selection_restore() override { co_return; }
};

// No service on this machine.
class NoService final : public core::manager::ServiceRoad {
  public:
    boost::asio::awaitable<base::Status> start_core_by_service() override { co_return none(); }
    boost::asio::awaitable<base::Status> request_service_core_stop() override { co_return none(); }
    boost::asio::awaitable<void> wait_service_ready() override { co_return; }
    std::pair<bool, bool> service_session() override { return {false, false}; }
    boost::asio::awaitable<core::manager::config::StageAttempt> stage_runtime_by_service(
        std::string) override {
        co_return core::manager::config::StageAttempt::no_answer("no service");
    }
    boost::asio::awaitable<base::Status> start_core_by_service_with_config(std::string) override {
        co_return none();
    }
    boost::asio::awaitable<base::Result<std::optional<core::manager::ServiceCoreStatus>>>
    service_core_status() override {
        co_return base::fail(none().error());
    }
    boost::asio::awaitable<void> sync_geo_databases() override { co_return; }

  private:
    static base::Status none() { return base::fail("service mode is not available"); }
};

class BenchCoreApi final : public config::core_api::Client {
  public:
    std::shared_ptr<dravlin::mihomo::Mihomo> state;
    std::shared_ptr<dravlin::mihomo::Mihomo> mihomo() override { return state; }
};

// Run-state changes go nowhere; no administrator rights.
class QuietPublisher final : public core::runstate::Publisher {
  public:
    void tun_check() override {}
    void to_interface(std::string_view, const nlohmann::ordered_json&) override {}
    std::optional<bool> is_admin() override { return false; }
    bool core_net_admin() override { return false; }
};

// The desktop's proxy setting is never touched by the bench.
class NoSystemProxy final : public core::proxy_control::SystemProxy {
  public:
    boost::asio::awaitable<base::Status> update_system_proxy() override {
        co_return base::Status{};
    }
    boost::asio::awaitable<base::Status> clear_system_proxy() override { co_return base::Status{}; }
    boost::asio::awaitable<bool> pause_system_proxy_guard() override { co_return true; }
    boost::asio::awaitable<base::Status> refresh_guard() override { co_return base::Status{}; }
};

// Notices and refreshes go nowhere; no embedded server.
class Quiet final : public config::announce::Announcer,
                    public utils::help::Notices,
                    public core::sysopt::Surroundings {
  public:
    void notice_message(std::string_view, std::string) override {}
    void queue_refresh(config::announce::RefreshKind) override {}
    boost::asio::awaitable<base::Status> update_tray_menu() override { co_return base::Status{}; }
    std::optional<std::uint16_t> embedded_server_port() override { return std::nullopt; }
};

struct Setup {
    fs::path root;
    std::optional<tw_test::SidecarDirAt> own_bin;
    BenchConfiguration configuration;
    NoService road;
    core::manager::UserExecution execution;
    core::manager::CoreManager manager{configuration, road, execution};
    BenchCoreApi core_api;
    QuietPublisher publisher;
    Quiet quiet;
    Setup() {
        base::set_global_runtime(runtime());
        char tmpl[] = "/tmp/tw-manager-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "data" / utils::dirs::kAppIdentifier);
        fs::create_directories(root / "bin");
        fs::create_directories(root / "sock");
        for (auto name : {"pelmar-mihomo", "pelmar-mihomo-alpha"}) {
            fs::copy_file(testsupport::StandinCore::binary_path(), root / "bin" / name);
        }
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        platform::set_local_socket_dir_override(root / "sock");
        own_bin.emplace(root / "bin");
        // The machine-wide core lock and the scan for running cores stay with the bench:
        // other programs on the machine run cores of the same names.
        tarnwick_service_ipc::execution::set_coordination_dir((root / "sock").string());
        tarnwick_service_ipc::scm::set_registry_path((root / "sock" / "registry.json").string());
        tarnwick_service_ipc::set_service_endpoint((root / "sock" / "svc.sock").string());
        static tarnwick_service_ipc::scm::SubtreeProcessSource own_children(::getpid());
        tarnwick_service_ipc::scm::set_process_source(&own_children);
        dravlin::mihomo::ControllerSettings controller;
        controller.socket_path = utils::dirs::sidecar_ipc_path()->string();
        core_api.state = *dravlin::mihomo::setup(controller, runtime().executor());
        config::core_api::client.install(core_api);
        core::runstate::publisher.install(publisher);
        config::announce::announcer.install(quiet);
        utils::help::notices.install(quiet);
        core::sysopt::surroundings.install(quiet);
        core::proxy_control::set_system_proxy(std::make_shared<NoSystemProxy>());
        core::manager::manager.install(manager);
        core::runstate::update_service_state({core::runstate::ServiceHealthKind::NotInstalled, {}});
        // The runtime the core runs is the runtime record's configuration.
        run([]() -> boost::asio::awaitable<int> {
            auto runtime = co_await config::config::runtime();
            runtime.edit_draft([](config::runtime::IRuntime& r) {
                r = config::runtime::IRuntime{};
                r.config = *base::yaml::parse("mode: rule\n")->as_mapping();
            });
            runtime.apply();
            co_return 0;
        }());
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_StartToReady(benchmark::State& st) {
    setup();
    for (auto _ : st) {
        auto started = run(core::manager::lifecycle::start_core(setup().manager));
        st.PauseTiming();
        if (!started) {
            st.SkipWithError(started.error().chained().c_str());
            break;
        }
        auto stopped = run(core::manager::lifecycle::stop_core(setup().manager));
        if (!stopped) {
            st.SkipWithError(stopped.error().chained().c_str());
            break;
        }
        st.ResumeTiming();
    }
}
BENCHMARK(BM_StartToReady)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5);

void BM_ValidateNewCandidate(benchmark::State& st) {
    setup();
    long n = 0;
    for (auto _ : st) {
        auto r = run(
            core::validate::validate_config_with_core(fmt::format("mode: rule\nx-run: {}\n", ++n)));
        if (!r || !r->is_valid()) {
            st.SkipWithError("validation failed");
            break;
        }
    }
}
BENCHMARK(BM_ValidateNewCandidate)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_ValidateRepeatedCandidate(benchmark::State& st) {
    setup();
    const std::string text = "mode: rule\nx-repeated: true\n";
    (void)run(core::validate::validate_config_with_core(text));
    for (auto _ : st) {
        auto r = run(core::validate::validate_config_with_core(text));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ValidateRepeatedCandidate)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
