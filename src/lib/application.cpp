#include "lib/application.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/pelmar.hpp"
#include "config/config.hpp"
#include "config/profiles_selection.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/notify/desktop.hpp"
#include "core/tray.hpp"
#include "core/validate.hpp"
#include "dravlin/client/streams.hpp"
#include "feat/profile.hpp"
#include "generate/ports.hpp"
#include "generate/runtime.hpp"
#include "lib/app_init.hpp"
#include "lib/config_init.hpp"
#include "lib/event_handlers.hpp"
#include "lib/hotkeys.hpp"
#include "lib/init.hpp"
#include "lib/neighbours.hpp"
#include "lib/resolve/resolve.hpp"
#include "lib/resolve/scheme.hpp"
#include "lib/startup_report.hpp"
#include "lib/tray_actions.hpp"
#include "lib/window_manager.hpp"
#include "logging/log.hpp"
#include "shell/plugins/mihomo.hpp"
#include "shell/tray_host.hpp"

namespace app_lib {

namespace {

// The hand-over wait of a second instance can be shortened (tests of a hung first one).
server::InstanceServer::Options server_options() {
    server::InstanceServer::Options options;
    const char* ms = std::getenv("TARNWICK_HANDOVER_DEADLINE_MS");
    if (ms == nullptr || *ms == '\0') return options;
    char* end = nullptr;
    const long long v = std::strtoll(ms, &end, 10);
    if (end != nullptr && *end == '\0' && v > 0)
        options.hand_over_window = std::chrono::milliseconds(v);
    return options;
}

}  // namespace

bool TimerRuns::startup_done() {
    return startup_.done();
}

boost::asio::awaitable<base::Status> TimerRuns::update_profile(std::string uid) {
    return feat::profile::update_profile(core_, config_, std::move(uid), std::nullopt, false);
}

Application::Application(unsigned workers)
    : tray_host_(shell::tray::make_indicator_host(tray_)),
      hotkey_facility_(hotkeys::make_facility()),
      hotkey_functions_(hotkeys::make_surroundings(window_manager_, core_apply_, effects_)),
      lightweight_window_(neighbours::make_lightweight_window(window_manager_, timer_)),
      server_(server_routes_, server_options()),
      runtime_(workers) {
    core_client_->executor = runtime_.executor();
    dravlin::mihomo::spawn_ws_ids_trace(*core_client_);
    // Every seam linked into the program, the ones with a built-in implementation too: one
    // left out above stops the start here rather than at its first use.
    base::check_seams();
}
Application::~Application() {
    // The pooled connections and the open streams are sockets of the runtime, which is
    // destroyed before the client: a fresh transport and an empty stream table leave them to
    // go now. A stream the page had not closed by the end was destroyed after its runtime.
    (void)dravlin::mihomo::clear_all_ws_connections(*core_client_);
    const auto settings = dravlin::mihomo::load_settings(*core_client_);
    if (settings->socket_path)
        (void)dravlin::mihomo::update_socket_path(*core_client_, *settings->socket_path);
}

std::shared_ptr<dravlin::mihomo::Mihomo> Application::make_core_client() {
    dravlin::mihomo::ControllerSettings settings = shell::plugins::controller_settings();
    auto client = dravlin::mihomo::build_http_client(settings.protocol, settings.socket_path);
    if (!client) {
        // The settings always name a socket: only a programming error gets here.
        std::fprintf(stderr, "[tarnwick] no client for the core: %s\n",
                     client.error().display().c_str());
        std::abort();
    }
    settings.client = std::move(*client);
    return dravlin::mihomo::create_state(std::move(settings), {});
}

void Application::stop() {
    // First: the waits below, and the runtime's for its blocking jobs, must not sit out a
    // transfer.
    transfers_.stop();
    timer_.stop(std::chrono::seconds(3));
    auto_backups_.stop(std::chrono::seconds(3));
    updater_.stop(std::chrono::seconds(3));
    config::profiles::end_selection_restores(configuration_, base::runtime().task_executor(),
                                             std::chrono::seconds(3));
    // A settings write the core's last configuration asked for is not cut off at quit.
    if (!core_manager_.wait_follow_ups(std::chrono::seconds(3)))
        TLOG_WARN(Core, "a follow-up of the core's last configuration did not end in time");
}

boost::asio::awaitable<void> ServerRoutes::restore_window() {
    TLOG_INFO(Window, "Restoring the application window from a secondary instance");
    if (app_init::app_handle() == nullptr) co_return;
    if (lightweight_.is_in_lightweight_mode()) {
        (void)co_await lightweight_.exit_lightweight_mode();
    } else {
        (void)co_await windows_.show_main_window();
    }
}

boost::asio::awaitable<void> ServerRoutes::handle_scheme(std::string link) {
    return resolve::scheme::resolve_scheme(std::move(link), scheme_);
}

std::optional<std::string> ServerRoutes::pac_content() {
    auto* global = config_.loaded();
    if (global == nullptr) return std::nullopt;
    return global->pelmar.committed()->pac_file_content;
}

bool ServerRoutes::core_running() {
    return manager_.run_state().core_running();
}

std::uint16_t ServerRoutes::mixed_port() {
    auto* global = config_.loaded();
    if (global == nullptr) return generate::ports::kDefaultMixedPort;
    return port_.listen_port(*global->ruruv.latest());
}

}  // namespace app_lib
