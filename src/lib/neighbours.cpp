#include "lib/neighbours.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "cmd/app.hpp"
#include "cmd/pelmar.hpp"
#include "cmd/profile.hpp"
#include "cmd/system.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/core_api.hpp"
#include "config/pelmar_file.hpp"
#include "config/profiles.hpp"
#include "config/profiles_selection.hpp"
#include "core/auto_backup.hpp"
#include "core/autostart.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/manager/config.hpp"
#include "core/manager/env.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/notify/announce.hpp"
#include "core/notify/desktop.hpp"
#include "core/notify/handle.hpp"
#include "core/runstate/state.hpp"
#include "core/service/road.hpp"
#include "core/sysopt/state.hpp"
#include "core/timer.hpp"
#include "core/tray.hpp"
#include "core/validate.hpp"
#include "dravlin/client/state.hpp"
#include "feat/backup.hpp"
#include "feat/profile.hpp"
#include "feat/proxy.hpp"
#include "feat/tun.hpp"
#include "feat/window.hpp"
#include "generate/ports.hpp"
#include "generate/runtime.hpp"
#include "lib/app_init.hpp"
#include "lib/config_init.hpp"
#include "lib/event_handlers.hpp"
#include "lib/hotkeys.hpp"
#include "lib/init.hpp"
#include "lib/resolve/resolve.hpp"
#include "lib/resolve/scheme.hpp"
#include "lib/resolve/window.hpp"
#include "lib/server.hpp"
#include "lib/startup_report.hpp"
#include "lib/window_manager.hpp"
#include "logging/log.hpp"
#include "logging/pipeline.hpp"
#include "netveil/windows.hpp"
#include "platform/capabilities.hpp"
#include "platform/elevation.hpp"
#include "platform/process_sidecar.hpp"
#include "shell/app.hpp"
#include "shell/desktop_ops.hpp"
#include "shell/main_thread.hpp"
#include "shell/manifest.hpp"
#include "shell/plugins/autostart.hpp"
#include "utils/dirs.hpp"
#include "utils/network.hpp"
#include "utils/yaml_transform.hpp"

namespace app_lib::neighbours {

namespace asio = boost::asio;

namespace {

// ---- utils ----

// ---- config ----

class ConfigAnnouncer final : public config::announce::Announcer {
  public:
    void notice_message(std::string_view status, std::string message) override {
        core::notify::announce::notice_message(status, std::move(message));
    }
    void queue_refresh(config::announce::RefreshKind kind) override {
        core::notify::announce::queue_refresh(kind);
    }
    asio::awaitable<base::Status> update_tray_menu() override { return core::tray::update_all(); }
};

// The core-API plugin's state, managed by the desktop shell once the application is built.
class CoreApiClient final : public config::core_api::Client {
  public:
    std::shared_ptr<dravlin::mihomo::Mihomo> mihomo() override {
        shell::App* app = app_init::app_handle();
        return app == nullptr ? nullptr : app->state<dravlin::mihomo::Mihomo>();
    }
};

// ---- core ----

// Run-state changes go to the interface; the administrator flag is the process's own once
// the application exists.
class RunStatePublisher final : public core::runstate::Publisher {
  public:
    void tun_check() override { base::runtime().spawn(feat::tun::disable_tun_if_unsupported()); }
    void to_interface(std::string_view mode_text, const nlohmann::ordered_json& view) override {
        if (core::notify::handle::try_app_handle() == nullptr) return;
        // The diagnostic export reads the running mode from the system information.
        if (auto platform = cmd::system::platform()) platform->set_running_mode(mode_text);
        core::notify::handle::send_event({"pelmar://run-state-changed", view});
    }
    std::optional<bool> is_admin() override {
        if (core::notify::handle::try_app_handle() == nullptr) return std::nullopt;
        return platform::is_elevated();
    }
    bool core_net_admin() override {
        auto command = platform::sidecar::command_for(core::manager::core_name());
        if (!command) return false;
        auto permitted = platform::capabilities::permits_net_admin(command->program);
        if (!permitted) {
            TLOG_DEBUG(Core, "{}", permitted.error().chained());
            return false;
        }
        return *permitted;
    }
};

// The clipboard, the developer tools and the embedded server's port, for the commands.
class DesktopCommands final : public cmd::app::Desktop, public cmd::system::Clipboard {
  public:
    base::Status toggle_devtools() override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return {};
        return shell::toggle_devtools(*app, "main");
    }
    std::optional<std::uint16_t> embedded_server_port() override {
        return server::embedded_server_port();
    }
    base::Status write_text(const std::string& text) override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return base::fail("the clipboard is not available yet");
        return shell::write_clipboard_text(*app, text);
    }
};

// Whether the main window shows, asked on the main thread where the windows live.
class MainWindowProbe final : public feat::proxy::MainWindow {
  public:
    bool visible() override {
        if (app_init::app_handle() == nullptr) return false;
        std::promise<window_manager::WindowState> state;
        auto answer = state.get_future();
        shell::App::run_on_main(
            [&state] { state.set_value(window_manager::get_main_window().second); });
        const auto s = answer.get();
        return s == window_manager::WindowState::VisibleFocused ||
               s == window_manager::WindowState::VisibleUnfocused;
    }
};

// Lightweight mode's main window: destroyed (the tray and the core stay), made and shown
// again, and its close and focus events listened to for the automatic mode.
class LightweightWindow final : public core::lightweight::Mediator {
  public:
    void destroy_main_window() override { window_manager::destroy_main_window(); }
    asio::awaitable<void> show_main_window() override {
        (void)co_await window_manager::show_main_window();
    }
    std::optional<std::uint32_t> listen(core::lightweight::ListenerKind kind,
                                        std::function<void()> handler) override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return std::nullopt;
        using Kind = shell::WindowEvent::Kind;
        std::function<std::optional<std::uint32_t>()> job = [app, kind,
                                                             handler = std::move(handler)] {
            if (kind == core::lightweight::ListenerKind::Close)
                return app->listen_window(shell::manifest::kMainWindowLabel, Kind::CloseRequested,
                                          [handler](const shell::WindowEvent&) { handler(); });
            // Gaining the focus only; losing it says nothing to the timer.
            return app->listen_window(shell::manifest::kMainWindowLabel, Kind::Focused,
                                      [handler](const shell::WindowEvent& e) {
                                          if (e.focused) handler();
                                      });
        };
        return on_main_now(std::move(job));
    }
    void unlisten(std::uint32_t id) override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return;
        std::function<bool()> job = [app, id] {
            app->unlisten_window(id);
            return true;
        };
        (void)on_main_now(std::move(job));
    }
    asio::awaitable<void> init_timer() override { co_await core::timer::init(); }

  private:
    static constexpr std::chrono::seconds kMainThreadWait{5};
    // Listeners live on the main thread: run there, or from elsewhere wait for it.
    template <class T>
    static T on_main_now(std::function<T()> job) {
        if (shell::is_main_thread()) return job();
        auto done = std::make_shared<std::promise<T>>();
        auto result = done->get_future();
        shell::App::run_on_main([done, job = std::move(job)] { done->set_value(job()); });
        // A loop that has ended answers nothing.
        if (result.wait_for(kMainThreadWait) != std::future_status::ready) return T{};
        return result.get();
    }
};

// ---- feat ----

// Leaving the application: the core, the drafts, the local server and the desktop shell.
class Leaving final : public feat::window::Mediator {
  public:
    asio::awaitable<base::Status> stop_core() override {
        return core::manager::lifecycle::stop_core();
    }
    asio::awaitable<void> save_drafts() override { return config::config::apply_all_and_save(); }
    void stop_server() override { server::shutdown_embedded_server(); }
    bool request_exit(int code) override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return false;
        app->exit(code);
        return true;
    }
    void request_restart() override { app_init::require_app_handle().restart(); }
    void exit_now(int code) override {
        logging::flush();
        std::_Exit(code);
    }
};

// ---- cmd ----

class ProfileCommands final : public cmd::profile::Mediator {
  public:
    asio::awaitable<void> refresh_timer() override { return core::timer::refresh(); }
    void send_event(std::string event, std::string payload) override {
        core::notify::handle::send_event(
            {std::move(event), nlohmann::ordered_json(std::move(payload))});
    }
};

// ---- the composition root's own ----

// What the local server's routes reach: the main window, the deep-link handling, the
// stored PAC script and the configured mixed port.
class ServerRoutes final : public server::Mediator {
  public:
    asio::awaitable<void> restore_window() override {
        TLOG_INFO(Window, "Restoring the application window from a secondary instance");
        if (app_init::app_handle() == nullptr) co_return;
        if (core::lightweight::is_in_lightweight_mode()) {
            (void)co_await core::lightweight::exit_lightweight_mode();
        } else {
            (void)co_await window_manager::show_main_window();
        }
    }
    asio::awaitable<void> handle_scheme(std::string link) override {
        return resolve::scheme::resolve_scheme(std::move(link));
    }
    std::optional<std::string> pac_content() override {
        auto* global = config::config::loaded_global();
        if (global == nullptr) return std::nullopt;
        return global->pelmar.committed()->pac_file_content;
    }
    std::uint16_t mixed_port() override {
        auto* global = config::config::loaded_global();
        if (global == nullptr) return generate::ports::kDefaultMixedPort;
        return generate::ports::listen_port(*global);
    }
};

}  // namespace

// ---- utils ----

std::unique_ptr<core::lightweight::Mediator> make_lightweight_window() {
    return std::make_unique<LightweightWindow>();
}

asio::awaitable<std::uint16_t> UtilsNeighbours::mixed_port() {
    co_return co_await generate::ports::listen_port();
}

base::Result<utils::network::SystemProxy> UtilsNeighbours::system_proxy() {
    auto z = netveil::windows::get_system_proxy();
    if (!z) return base::fail(std::move(z).error());
    return utils::network::SystemProxy{z->host, z->port, z->enable};
}

bool UtilsNeighbours::through_service() const {
    return core::runstate::running_mode() == core::manager::RunningMode::Service;
}

void UtilsNeighbours::notice_message(std::string_view status, std::string message) {
    core::notify::announce::notice_message(status, std::move(message));
}

// ---- core ----

core::manager::CoreSettings ManagerConfiguration::settings() {
    auto* global = config::config::loaded_global();
    if (global == nullptr) return {};
    auto s = global->pelmar.latest();
    return core::manager::CoreSettings{s->ruruv_core, s->enable_tun_mode};
}

asio::awaitable<base::Result<std::string>> ManagerConfiguration::serialize_runtime() {
    return generate::serialize_runtime();
}

asio::awaitable<base::Result<std::filesystem::path>> ManagerConfiguration::write_runtime_file(
    std::string text) {
    return generate::write_runtime_file(std::move(text));
}

asio::awaitable<std::shared_ptr<void>> ManagerConfiguration::lock_config_change() {
    auto guard = std::make_shared<base::AsyncMutex::Guard>(co_await config::config::lock_update());
    co_return std::static_pointer_cast<void>(guard);
}

asio::awaitable<base::Status> ManagerConfiguration::generate_runtime() {
    return generate::generate();
}

void ManagerConfiguration::commit_runtime_draft() {
    if (auto* global = config::config::loaded_global()) global->runtime.apply();
}

asio::awaitable<base::Status> ManagerConfiguration::disable_tun_and_save() {
    return config::config::disable_tun_and_save();
}

// The name goes into the settings draft, the draft is committed, and the settings file is
// written; a failed write leaves the committed name in place.
asio::awaitable<base::Status> ManagerConfiguration::store_core_name(std::string name) {
    auto settings = co_await config::config::pelmar();
    settings.edit_draft([&](config::pelmar::IPelmar& p) { p.ruruv_core = std::move(name); });
    settings.apply();
    co_return co_await config::pelmar::save_file(*settings.latest());
}

asio::awaitable<base::Status> ManagerConfiguration::update_config() {
    return core::manager::config::update_config();
}

// Remembered group selections come back after every core start.
asio::awaitable<void> ManagerConfiguration::wait_for_selection_restore() {
    return config::profiles::wait_for_selection_restore();
}

namespace {

// The PAC URL names the embedded server's port.
class ProxySurroundings final : public core::sysopt::Surroundings {
  public:
    std::optional<std::uint16_t> embedded_server_port() override {
        return server::embedded_server_port();
    }
};

// The start-up registration the settings ask for is the autostart plugin's entry.
class AutostartRegistration final : public core::autostart::Registration {
  public:
    AutostartRegistration() : plugin_(std::string(utils::dirs::kAppIdentifier), self_exe()) {}
    base::Status enable() override { return plugin_.enable(); }
    base::Status disable() override { return plugin_.disable(); }
    bool is_enabled() override { return plugin_.is_enabled(); }
    bool runs_this_executable() override { return plugin_.runs_this_executable(); }

  private:
    static std::filesystem::path self_exe() {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/self/exe", ec);
    }
    shell::plugins::AutostartPlugin plugin_;
};

}  // namespace

boost::asio::awaitable<base::Result<std::string>> LocalArchiver::create_named(
    std::function<std::string(const std::string&)> naming) {
    auto create = feat::backup::create_local_backup_named(std::move(naming));
    co_return co_await std::move(create);
}

void install_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Process-long, like the modules that use them.
        static UtilsNeighbours utils_neighbours;
        utils::help::notices.install(utils_neighbours);
        utils::network::proxy_sources.install(utils_neighbours);
        utils::dirs::core_run_mode.install(utils_neighbours);

        static ConfigAnnouncer config_announcer;
        config::announce::announcer.install(config_announcer);
        static CoreApiClient core_api_client;
        config::core_api::client.install(core_api_client);

        static ManagerConfiguration manager_configuration;
        core::manager::configuration.install(manager_configuration);
        static core::service::ServiceModeRoad service_mode_road;
        core::manager::service_road.install(service_mode_road);
        static RunStatePublisher run_state_publisher;
        core::runstate::publisher.install(run_state_publisher);

        static Leaving leaving;
        feat::window::mediator.install(leaving);

        static ProfileCommands profile_commands;
        cmd::profile::mediator.install(profile_commands);

        static LocalArchiver local_archiver;
        core::auto_backup::archiver.install(local_archiver);

        static AutostartRegistration autostart_registration;
        core::autostart::registration.install(autostart_registration);

        static ServerRoutes server_routes;
        server::mediator.install(server_routes);
        static ProxySurroundings proxy_surroundings;
        core::sysopt::surroundings.install(proxy_surroundings);

        static DesktopCommands desktop_commands;
        cmd::app::desktop.install(desktop_commands);
        cmd::system::clipboard.install(desktop_commands);
        static MainWindowProbe main_window_probe;
        feat::proxy::main_window.install(main_window_probe);

        // Every seam of every module, the ones with a built-in implementation too: a seam
        // left out above stops the start here rather than at its first use.
        const std::vector<std::pair<const char*, bool>> seams = {
            {utils::help::notices.name(), utils::help::notices.installed()},
            {utils::network::proxy_sources.name(), utils::network::proxy_sources.installed()},
            {utils::dirs::core_run_mode.name(), utils::dirs::core_run_mode.installed()},
            {config::announce::announcer.name(), config::announce::announcer.installed()},
            {generate::chain.name(), generate::chain.installed()},
            {config::core_api::client.name(), config::core_api::client.installed()},
            {core::manager::configuration.name(), core::manager::configuration.installed()},
            {core::manager::service_road.name(), core::manager::service_road.installed()},
            {core::manager::core_execution.name(), core::manager::core_execution.installed()},
            {core::runstate::publisher.name(), core::runstate::publisher.installed()},
            {core::autostart::registration.name(), core::autostart::registration.installed()},
            {core::auto_backup::archiver.name(), core::auto_backup::archiver.installed()},
            {feat::window::mediator.name(), feat::window::mediator.installed()},
            {feat::profile::core_apply.name(), feat::profile::core_apply.installed()},
            {cmd::profile::mediator.name(), cmd::profile::mediator.installed()},
            {cmd::pelmar::patch_operation.name(), cmd::pelmar::patch_operation.installed()},
            {server::mediator.name(), server::mediator.installed()},
            {core::sysopt::surroundings.name(), core::sysopt::surroundings.installed()},
            {cmd::app::desktop.name(), cmd::app::desktop.installed()},
            {cmd::system::clipboard.name(), cmd::system::clipboard.installed()},
            {feat::proxy::main_window.name(), feat::proxy::main_window.installed()},
            {resolve::services.name(), resolve::services.installed()},
            {resolve::scheme::mediator.name(), resolve::scheme::mediator.installed()},
            {config_init::core_side.name(), config_init::core_side.installed()},
            {init::mediator.name(), init::mediator.installed()},
            {event_handlers::mediator.name(), event_handlers::mediator.installed()},
            {error_dialog.name(), error_dialog.installed()},
        };
        for (const auto& [name, installed] : seams) {
            if (!installed) base::detail::seam_missing(name);
        }
    });
}

}  // namespace app_lib::neighbours
