#include "lib.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <glib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/config.hpp"
#include "config/pelmar_json.hpp"
#include "core/logger.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/sidecar.hpp"
#include "core/owner_identity/windows_owner.hpp"
#include "core/runstate/state.hpp"
#include "feat/backup.hpp"
#include "ipc/handler.hpp"
#include "lib/app_init.hpp"
#include "lib/application.hpp"
#include "lib/bridge_url.hpp"
#include "lib/event_handlers.hpp"
#include "lib/relaunch.hpp"
#include "lib/resolve/window.hpp"
#include "lib/server.hpp"
#include "lib/startup_report.hpp"
#include "lib/updater_host.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/manifest.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/mihomo.hpp"
#include "shell/plugins/window.hpp"
#include "shell/plugins/window_state.hpp"
#include "utils/dirs.hpp"
#include "utils/stale_temp.hpp"

namespace app_lib {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using app_lib::resolve::window::main_window_config;

// Answers with the message it was given and announces it as an event to the window, so a
// page can check both directions of the bridge.
asio::awaitable<shell::InvokeResult> ping(shell::App& app, shell::Invocation inv) {
    const auto msg = inv.args.find("message");
    if (msg == inv.args.end() || !msg->is_string())
        co_return std::unexpected(shell::Json("message must be a text"));
    shell::Json out = {{"message", *msg}};
    app.emit_to(inv.window, "tarnwick://pong", out);
    co_return out;
}

}  // namespace

// In the app home, under its own name rather than the plugin's default one.
static std::filesystem::path window_state_file() {
    auto home = utils::dirs::app_home_dir();
    return home ? *home / std::string(shell::plugins::kWindowStateFile) : std::filesystem::path();
}

// Once the app home is ready and before the start-up tasks write to standard output: a
// harness reads the start address when the first line arrives.
static void announce_bridge(shell::App& app) {
    // The start address carries the window's token: only a harness that asks for it gets it.
    bridge_url::write_bridge_url_file(app);
    if (app.headless()) std::printf("bridge %s\n", app.bridge().origin().c_str());
    std::fflush(stdout);
}

namespace {

// The committed settings' language. Set-up reads the settings before any window exists;
// when it could not, the page goes out as built rather than waiting for a read.
std::optional<std::string> settings_language(const config::config::Config& config) {
    config::config::GlobalConfig* global = config.loaded();
    if (global == nullptr) return std::nullopt;
    return global->pelmar.committed()->language;
}

// The committed settings as the settings command answers them.
std::optional<std::string> settings_json(const config::config::Config& config) {
    config::config::GlobalConfig* global = config.loaded();
    if (global == nullptr) return std::nullopt;
    return config::pelmar::serialize_json(*global->pelmar.committed());
}

}  // namespace

base::Result<std::unique_ptr<shell::App>> build_app(base::Runtime& runtime,
                                                    Application& application) {
    auto context = shell::manifest::build_context_or_exit(shell::assets::embedded());
    if (auto st = updater_host::configure_updater(application.updater(), context.config); !st)
        TLOG_WARN(Setup, "the updater is not configured: {}", st.error().message());
    // A name registered twice stops start-up before anything is served.
    auto registry = ipc::build_command_registry(runtime.executor(), application.command_contexts());
    if (!registry) return base::fail(registry.error());
    auto owned = std::make_shared<const ipc::CommandRegistry>(std::move(*registry));
    auto app_slot = std::make_shared<shell::App*>(nullptr);
    const std::string identifier = context.config.identifier;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return app_init::register_plugins(shell::Builder(std::move(context)), application.core_client(),
                                      runtime.executor(), application.platform_record(),
                                      application.desktop(), application.updater(),
                                      application.opener())
        // Plugins are taken only before the build, so start-up's own ones (its registration,
        // the window's state) and the window's commands follow register_plugins' here.
        .plugin(std::make_unique<shell::plugins::AutostartPlugin>(identifier, self))
        .plugin(std::make_unique<shell::plugins::WindowStatePlugin>(window_state_file()))
        .plugin(std::make_unique<shell::plugins::WindowPlugin>())
        .invoke_handler(
            [owned](shell::Invocation&& inv, std::function<void(shell::InvokeResult)> reply) {
                const std::shared_ptr<const ipc::Dispatcher> dispatcher = owned->dispatcher;
                return (*dispatcher)(ipc::Call{std::move(inv), std::move(reply)});
            })
        .page_language([&application] { return settings_language(application.configuration()); })
        .page_settings([&application] { return settings_json(application.configuration()); })
        // The tray icons and the icon cache below them; nothing else on disk.
        .local_file_roots([]() -> std::vector<fs::path> {
            auto icons = utils::dirs::app_icons_dir();
            if (!icons) return {};
            return {*icons};
        })
        .command("ping",
                 [app_slot](shell::Invocation inv) { return ping(**app_slot, std::move(inv)); })
        .setup([app_slot, &application](shell::App& app) -> base::Status {
            *app_slot = &app;
            // The start-up sequence makes the main window; its token is reserved now so the
            // start address can be handed out before the window exists.
            app.bridge().register_window(main_window_config().label);
            return app_init::setup(app, application, [&app] { announce_bridge(app); });
        })
        .on_run_event([&application](shell::App&, const shell::RunEvent& ev) {
            application.run_events().handle_run_event(ev);
        })
        .build(runtime.executor());
}

namespace {

// A core still running here was not stopped by a quit (a signal ended the loop): its
// output watcher must not outlive the runtime it reports to.
// The bound leaves room for the core's own shutdown after SIGTERM.
asio::awaitable<void> stop_core_bounded(core::manager::CoreManager& manager) {
    co_await (core::manager::lifecycle::stop_core(manager) ||
              base::sleep_for(core::manager::state::kSidecarStopGrace + std::chrono::seconds(2)));
}

void stop_core_left_running(base::Runtime& runtime, core::manager::CoreManager& manager) {
    if (manager.run_state().running_mode() == core::manager::RunningMode::NotRunning) return;
    auto done =
        asio::co_spawn(runtime.task_executor(), stop_core_bounded(manager), asio::use_future);
    done.wait_for(core::manager::state::kSidecarStopGrace + std::chrono::seconds(3));
}

// Only the instance holding the lock gets here, so a temp file of another process is
// what a save interrupted by a crash left.
void remove_stale_temp_files() {
    for (auto dir : {utils::dirs::app_home_dir(), utils::dirs::app_profiles_dir()}) {
        if (!dir) continue;
        for (const auto& p : utils::help::remove_stale_temp_files(*dir))
            TLOG_INFO(Setup, "removed the temporary file of an interrupted save: {}", p.native());
    }
}

}  // namespace

int run() {
    // Destroyed last, after its runtime and that one's shutdown: everything below, and the
    // runtime's tasks, may still reach what it owns.
    Application application(base::worker_count_for(std::thread::hardware_concurrency()));
    base::Runtime& runtime = application.runtime();
    base::set_global_runtime(runtime);
    if (auto st = core::owner_identity::windows_owner::ensure_app_data_root_owner(); !st) {
        std::fprintf(stderr, "[tarnwick] 应用数据目录所有权修复失败: %s\n",
                     st.error().chained().c_str());
        TLOG_ERROR(Setup, "应用数据目录所有权修复失败: {:#}", st.error());
    }
    auto instance = app_init::ensure_single_instance(application.server());
    if (!instance || *instance == app_lib::server::SingletonOutcome::Forwarded) {
        const int code =
            instance ? 0 : report_startup_failure(instance.error(), application.error_dialog());
        runtime.shutdown();
        return code;
    }
    remove_stale_temp_files();
    if (auto recovered = feat::backup::recover_interrupted_restore(); !recovered)
        application.startup().keep_unfinished_restore(recovered.error());
    auto app = build_app(runtime, application);
    if (!app) {
        std::fprintf(stderr, "tarnwick: %s\n", app.error().chained().c_str());
        // What the build started waits on the runtime: it must end while the runtime runs.
        application.stop();
        runtime.shutdown();
        return 1;
    }
    const int code = (*app)->run();
    stop_core_left_running(runtime, application.core_manager());
    application.server().shutdown_embedded_server();
    const bool restart = (*app)->restart_requested();
    application.stop();
    // Commands still in flight must not outlive the application they call into.
    runtime.shutdown();
    app->reset();
    if (restart) return relaunch::exec_self(application.updater());
    return code;
}

}  // namespace app_lib
