// g++ 12 misreads the allocation of coroutine frames as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/neighbours.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "cmd/profile.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/profiles.hpp"
#include "config/profiles_selection.hpp"
#include "core/lightweight.hpp"
#include "core/manager/config.hpp"
#include "core/manager/env.hpp"
#include "core/manager/lifecycle.hpp"
#include "feat/window.hpp"
#include "lib/app_init.hpp"
#include "lib/resolve/window.hpp"
#include "lib/server.hpp"
#include "logging/pipeline.hpp"
#include "platform/elevation.hpp"
#include "shell/manifest.hpp"
#include "config/announce.hpp"
#include "config/core_api.hpp"
#include "config/mixed_port.hpp"
#include "core/manager/record.hpp"
#include "core/notify/announce.hpp"
#include "core/notify/handle.hpp"
#include "core/runstate/state.hpp"
#include "core/runtime_bundle.hpp"
#include "core/timer.hpp"
#include "core/tray.hpp"
#include "dravlin/client/state.hpp"
#include "enhance/chain.hpp"
#include "enhance/fixups.hpp"
#include "shell/app.hpp"
#include "utils/dirs.hpp"
#include "utils/network.hpp"
#include "utils/yaml_transform.hpp"

namespace app_lib::neighbours {

namespace asio = boost::asio;
using core::notify::handle::Handle;

namespace {

// ---- utils ----

// What the leaf helpers need from above: the interface's notices, the configured mixed
// port and the operating system's proxy setting, and the core's running mode.
class UtilsNeighbours final : public utils::help::Notices,
                              public utils::network::ProxySources,
                              public utils::dirs::CoreRunMode {
  public:
    void notice_message(std::string_view status, std::string message) override {
        core::notify::announce::notice_message(status, std::move(message));
    }
    asio::awaitable<std::uint16_t> mixed_port() override {
        co_return co_await config::mixed_port::configured_mixed_port();
    }
    base::Result<utils::network::SystemProxy> system_proxy() override {
        // No system-proxy store is read on this platform yet: requests on that route go direct.
        return base::fail("the system proxy setting is not available");
    }
    bool through_service() const override {
        return core::runstate::running_mode() == core::manager::RunningMode::Service;
    }
};

// ---- config ----

class ConfigAnnouncer final : public config::announce::Announcer {
  public:
    void notice_message(std::string_view status, std::string message) override {
        core::notify::announce::notice_message(status, std::move(message));
    }
    void queue_refresh(config::announce::RefreshKind kind) override { core::notify::announce::queue_refresh(kind); }
    asio::awaitable<base::Status> update_tray_menu() override { return core::tray::Tray::update_all(); }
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

// The configuration side of the core manager.
class ManagerConfiguration final : public core::manager::Configuration {
  public:
    core::manager::CoreSettings settings() override {
        auto* global = config::config::loaded_global();
        if (global == nullptr) return {};
        auto s = global->pelmar.latest();
        return core::manager::CoreSettings{s->ruruv_core, s->enable_tun_mode};
    }
    asio::awaitable<base::Result<std::string>> serialize_runtime() override {
        return config::config::serialize_runtime();
    }
    asio::awaitable<base::Result<std::filesystem::path>> write_runtime_file(std::string text) override {
        return config::config::write_runtime_file(std::move(text));
    }
    asio::awaitable<std::shared_ptr<void>> lock_config_change() override {
        auto guard = std::make_shared<config::AsyncMutex::Guard>(co_await config::config::lock_update());
        co_return std::static_pointer_cast<void>(guard);
    }
    asio::awaitable<base::Status> generate_runtime() override { return config::config::generate(); }
    void commit_runtime_draft() override {
        if (auto* global = config::config::loaded_global()) global->runtime.apply();
    }
    asio::awaitable<base::Status> disable_tun_and_save() override { return config::config::disable_tun_and_save(); }
    // The name goes into the settings draft, the draft is committed, and the settings file
    // is written; a failed write leaves the committed name in place.
    asio::awaitable<base::Status> store_core_name(std::string name) override {
        auto settings = co_await config::config::pelmar();
        settings.edit_draft([&](config::pelmar::IPelmar& p) { p.ruruv_core = std::move(name); });
        settings.apply();
        co_return co_await config::pelmar::save_file(*settings.latest());
    }
    asio::awaitable<base::Status> update_config() override { return core::manager::config::update_config(); }
    // Remembered group selections come back after every core start.
    asio::awaitable<void> wait_for_selection_restore() override {
        return config::profiles::wait_for_selection_restore();
    }
};

// No service program ships for this platform: every road through the service says so.
class NoServiceRoad final : public core::manager::ServiceRoad {
  public:
    asio::awaitable<base::Status> start_core_by_service() override { co_return unavailable(); }
    asio::awaitable<base::Status> request_service_core_stop() override { co_return unavailable(); }
    asio::awaitable<void> wait_service_ready() override { co_return; }
    std::pair<bool, bool> service_session() override { return {false, false}; }
    asio::awaitable<core::manager::config::StageAttempt> stage_runtime_by_service(std::string) override {
        co_return core::manager::config::StageAttempt::no_answer("service staging is not available");
    }
    asio::awaitable<base::Status> start_core_by_service_with_config(std::string) override { co_return unavailable(); }
    asio::awaitable<base::Result<std::optional<core::manager::ServiceCoreStatus>>> service_core_status() override {
        co_return base::fail(unavailable().error());
    }
    asio::awaitable<void> sync_geo_databases() override { co_return; }

  private:
    static base::Status unavailable() { return base::fail("service mode is not available"); }
};

// Run-state changes go to the interface; the administrator flag is the process's own once
// the application exists.
class RunStatePublisher final : public core::runstate::Publisher {
  public:
    void tun_check() override {}
    void to_interface(std::string_view, const nlohmann::ordered_json& view) override {
        Handle::send_event({"pelmar://run-state-changed", view});
    }
    std::optional<bool> is_admin() override {
        if (Handle::try_app_handle() == nullptr) return std::nullopt;
        return platform::is_elevated();
    }
};

// Lightweight mode's main window: hidden (the tray and the core stay), shown again (made
// again when gone), and watched for the automatic mode.
class LightweightWindow final : public core::lightweight::Mediator {
  public:
    void close_main_window() override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return;
        shell::App::run_on_main([app] {
            if (auto* w = app->get_window(shell::manifest::kMainWindowLabel)) w->hide();
        });
    }
    asio::awaitable<void> show_main_window() override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) co_return;
        if (co_await resolve::window::create_main_window(true)) co_return;
        shell::App::run_on_main([app] {
            if (auto* w = app->get_window(shell::manifest::kMainWindowLabel)) {
                w->show();
                w->set_focus();
            }
        });
    }
    void watch_main_window() override {
        shell::App* app = app_init::app_handle();
        if (app == nullptr) return;
        // Window listeners are added on the main thread, where windows live.
        shell::App::run_on_main([app] {
            app->on_window_event([](shell::App&, shell::Window& window, const shell::WindowEvent& event) {
                if (window.label() != shell::manifest::kMainWindowLabel) return;
                using Kind = shell::WindowEvent::Kind;
                using core::lightweight::MainWindowEvent;
                if (event.kind == Kind::CloseRequested) {
                    core::lightweight::on_main_window_event(MainWindowEvent::CloseRequested);
                } else if (event.kind == Kind::Focused) {
                    core::lightweight::on_main_window_event(event.focused ? MainWindowEvent::FocusGained
                                                                          : MainWindowEvent::FocusLost);
                }
            });
        });
    }
};

// ---- feat ----

// Leaving the application: the core, the drafts, the local server and the desktop shell.
class Leaving final : public feat::window::Mediator {
  public:
    asio::awaitable<base::Status> stop_core() override { return core::manager::lifecycle::stop_core(); }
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
        Handle::send_event({std::move(event), nlohmann::ordered_json(std::move(payload))});
    }
};

}  // namespace

asio::awaitable<base::Result<config::chain::ChainOutput>> RuntimeStages::enhance(config::profiles::IProfiles profiles) {
    return ::enhance::enhance_runtime(std::move(profiles));
}

base::Status RuntimeStages::relocate_provider_paths(base::YamlMapping& config, const std::filesystem::path& root) {
    return core::runtime_bundle::relocate_provider_paths(config, root);
}

void RuntimeStages::check_tunnels(base::YamlMapping& config) { ::enhance::check_tunnels(config); }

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
        static RuntimeStages runtime_stages;
        config::chain::stages.install(runtime_stages);
        static CoreApiClient core_api_client;
        config::core_api::client.install(core_api_client);

        static ManagerConfiguration manager_configuration;
        core::manager::configuration.install(manager_configuration);
        static NoServiceRoad no_service_road;
        core::manager::service_road.install(no_service_road);
        static RunStatePublisher run_state_publisher;
        core::runstate::publisher.install(run_state_publisher);
        static LightweightWindow lightweight_window;
        core::lightweight::mediator.install(lightweight_window);

        static Leaving leaving;
        feat::window::mediator.install(leaving);

        static ProfileCommands profile_commands;
        cmd::profile::mediator.install(profile_commands);
    });
}

}  // namespace app_lib::neighbours
