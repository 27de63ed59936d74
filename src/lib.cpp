#include "lib.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <glib.h>

#include "base/runtime.hpp"
#include "core/logger.hpp"
#include "core/owner_identity/windows_owner.hpp"
#include "ipc/handler.hpp"
#include "lib/app_init.hpp"
#include "lib/startup_report.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/manifest.hpp"
#include "shell/plugins/mihomo.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/window.hpp"
#include "utils/server.hpp"

namespace app_lib {

namespace {

namespace asio = boost::asio;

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

shell::WindowConfig main_window_config() {
    shell::WindowConfig c;
    c.label = std::string(shell::manifest::kMainWindowLabel);
    c.title = "Tarnwick";
    c.width = 940;
    c.height = 700;
    c.min_width = 520;
    c.min_height = 520;
    return c;
}

}  // namespace

base::Result<std::unique_ptr<shell::App>> build_app(base::Runtime& runtime) {
    auto context = shell::manifest::build_context_or_exit(shell::assets::embedded());
    // A name registered twice stops start-up before anything is served.
    auto registry = ipc::build_command_registry();
    if (!registry) return base::fail(registry.error());
    auto owned = std::make_shared<const ipc::CommandRegistry>(std::move(*registry));
    auto app_slot = std::make_shared<shell::App*>(nullptr);
    auto controller = shell::plugins::controller_settings();
    if (!controller) return base::fail(controller.error().context("no controller address for the core"));
    return shell::Builder(std::move(context))
        .invoke_handler([owned](shell::Invocation inv, std::function<void(shell::InvokeResult)> reply) {
            const std::shared_ptr<const ipc::Dispatcher> dispatcher = owned->dispatcher;
            return (*dispatcher)(ipc::Call{std::move(inv), std::move(reply)});
        })
        .plugin(std::make_unique<shell::plugins::WindowPlugin>())
        .plugin(std::make_unique<shell::plugins::OpenerPlugin>())
        .plugin(std::make_unique<shell::plugins::MihomoPlugin>(std::move(*controller),
                                                               runtime.executor()))
        .command("ping",
                 [app_slot](shell::Invocation inv) { return ping(**app_slot, std::move(inv)); })
        .setup([app_slot](shell::App& app) -> base::Status {
            *app_slot = &app;
            (void)app_init::setup(app);
            auto window = app.create_window(main_window_config());
            if (!window) return base::fail(window.error());
            return {};
        })
        .on_window_event([](shell::App& app, shell::Window& window, const shell::WindowEvent& ev) {
            if (ev.kind == shell::WindowEvent::Kind::Destroyed &&
                window.label() == main_window_config().label) {
                app.exit(0);
            }
        })
        .build(runtime.executor());
}

namespace {

// The hand-over wait of a second instance can be shortened (tests of a hung first one).
void apply_hand_over_window() {
    const char* ms = std::getenv("TARNWICK_HANDOVER_DEADLINE_MS");
    if (ms == nullptr || *ms == '\0') return;
    char* end = nullptr;
    const long long v = std::strtoll(ms, &end, 10);
    if (end != nullptr && *end == '\0' && v > 0) utils::server::set_hand_over_window(std::chrono::milliseconds(v));
}

}  // namespace

int run() {
    base::Runtime runtime(base::worker_count_for(std::thread::hardware_concurrency()));
    base::set_global_runtime(runtime);
    if (auto st = core::owner_identity::windows_owner::ensure_app_data_root_owner(); !st) {
        std::fprintf(stderr, "[tarnwick] 应用数据目录所有权修复失败: %s\n", st.error().chained().c_str());
        TLOG_ERROR(Setup, "应用数据目录所有权修复失败: {:#}", st.error());
    }
    apply_hand_over_window();
    auto instance = app_init::ensure_single_instance();
    if (!instance || *instance == utils::server::SingletonOutcome::Forwarded) {
        const int code = instance ? 0 : report_startup_failure(instance.error());
        runtime.shutdown();
        return code;
    }
    auto app = build_app(runtime);
    if (!app) {
        std::fprintf(stderr, "tarnwick: %s\n", app.error().chained().c_str());
        return 1;
    }
    // The start address carries the window's token: only a harness that asks for it gets it.
    if (const char* path = std::getenv("TARNWICK_BRIDGE_URL_FILE")) {
        std::ofstream(path) << *(*app)->window_url(main_window_config().label) << "\n";
    }
    if ((*app)->headless()) std::printf("bridge %s\n", (*app)->bridge().origin().c_str());
    std::fflush(stdout);
    // Ready once the loop turns: the command routes of the local server answer from then on.
    g_idle_add(+[](gpointer) -> gboolean {
        utils::server::set_app_ready();
        return G_SOURCE_REMOVE;
    }, nullptr);
    const int code = (*app)->run();
    utils::server::shutdown_embedded_server();
    core::logger::on_exit();
    // Commands still in flight must not outlive the application they call into.
    runtime.shutdown();
    app->reset();
    return code;
}

}  // namespace app_lib
