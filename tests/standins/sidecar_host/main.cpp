// sidecar-host CORE_DIR SOCKET_DIR [RUNTIME]
// Prints "core-pid N" once the core is ready, then waits for a signal. SIGUSR1 and SIGUSR2 end
// it normally with the core still running, its runtime shut down: SIGUSR1 returns from main,
// as the application does, so its manager goes first; SIGUSR2 calls exit, which leaves the
// manager in place and only the exit handlers to act.
// RUNTIME is the YAML text the core runs ("mode: rule" by default). The app home and the
// socket directory are the ones of the environment it inherits; SOCKET_DIR, the parent's
// socket directory, also holds this host's coordination files.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>

#include "base/runtime.hpp"
#include "base/yaml.hpp"
#include "config/config.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/runstate/state.hpp"
#include "dravlin/client/state.hpp"
#include "platform/process_sidecar.hpp"
#include "support/core_process.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "utils/dirs.hpp"

namespace {

int g_quit_write = -1;

void ask_to_quit(int sig) {
    const auto byte = static_cast<char>(sig);
    [[maybe_unused]] auto sent = ::write(g_quit_write, &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    // Whichever thread takes the signal, the main thread hears of it.
    int quit[2];
    if (::pipe2(quit, O_CLOEXEC) != 0) return 4;
    g_quit_write = quit[1];
    struct sigaction on_quit {};
    on_quit.sa_handler = ask_to_quit;
    ::sigaction(SIGUSR1, &on_quit, nullptr);
    ::sigaction(SIGUSR2, &on_quit, nullptr);
    const std::string runtime_text = argc == 4 ? argv[3] : "mode: rule\n";
    // The machine-wide core lock and the scan for running cores stay with this host: other
    // tests run cores of the same names. The application reads its places from the
    // environment.
    ::setenv("TARNWICK_COORDINATION_DIR", argv[2], 1);
    ::setenv("TARNWICK_SERVICE_REGISTRY", (std::string(argv[2]) + "/registry.json").c_str(), 1);
    ::setenv("TARNWICK_SERVICE_SOCKET", (std::string(argv[2]) + "/svc.sock").c_str(), 1);
    ::setenv("TARNWICK_PROCESS_SCOPE", std::to_string(::getpid()).c_str(), 1);
    base::Runtime rt(2);
    base::set_global_runtime(rt);
    dravlin::mihomo::ControllerSettings controller;
    controller.socket_path = utils::dirs::sidecar_ipc_path()->string();
    auto mihomo = dravlin::mihomo::setup(controller, rt.executor());
    if (!mihomo) return 3;
    tw_test::install_neutral_neighbours();
    // The object the test manager's configuration side hands out.
    auto& own_config = tw_test::renew_config();
    tw_test::TestManager managed{*mihomo};
    managed.configuration.cores = std::filesystem::path(argv[1]);
    // The runtime the core runs is the runtime record's configuration.
    std::promise<void> chosen;
    boost::asio::co_spawn(
        rt.executor(),
        [&own_config, &runtime_text]() -> boost::asio::awaitable<void> {
            auto runtime = co_await own_config.runtime();
            runtime.edit_draft([&runtime_text](config::runtime::IRuntime& r) {
                r = config::runtime::IRuntime{};
                r.config = *base::yaml::parse(runtime_text)->as_mapping();
            });
            runtime.apply();
        },
        [&](std::exception_ptr) { chosen.set_value(); });
    chosen.get_future().get();
    managed.manager.run_state().update_service_state(
        {core::runstate::ServiceHealthKind::NotInstalled, {}});
    std::promise<base::Status> started;
    boost::asio::co_spawn(
        rt.executor(), core::manager::lifecycle::start_core(managed.manager),
        [&](std::exception_ptr, base::Status s) { started.set_value(std::move(s)); });
    auto s = started.get_future().get();
    if (!s) {
        std::cout << "start-failed " << s.error().chained() << std::endl;
        return 1;
    }
    const auto running = tw_test::child_cores();
    std::cout << "core-pid " << (running.size() == 1 ? running.front() : 0) << std::endl;
    char sig = 0;
    while (::read(quit[0], &sig, 1) < 0 && errno == EINTR) {
    }
    rt.shutdown();
    if (sig == SIGUSR2) std::exit(0);
    return 0;
}
