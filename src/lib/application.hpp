// The application object: built once, before anything starts, it builds every component
// with references to the neighbours it needs, in dependency order, and installs for its
// lifetime the slots through which code that cannot be handed a component reaches it.
// Its members are destroyed in reverse order, so every installation is undone first, and
// the runtime the components run on, its last member, ends (its tasks with it) before
// anything they reach.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/seam.hpp"
#include "cmd/app.hpp"
#include "cmd/backup.hpp"
#include "cmd/core_upgrade.hpp"
#include "cmd/listener.hpp"
#include "cmd/media_unlock_checker.hpp"
#include "cmd/network.hpp"
#include "cmd/notice.hpp"
#include "cmd/pelmar.hpp"
#include "cmd/profile.hpp"
#include "cmd/proxy.hpp"
#include "cmd/runtime.hpp"
#include "cmd/ruruv.hpp"
#include "cmd/save_profile.hpp"
#include "cmd/service.hpp"
#include "cmd/system.hpp"
#include "cmd/webdav.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "core/auto_backup.hpp"
#include "core/autostart.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/manager/env.hpp"
#include "core/manager/record.hpp"
#include "core/notify/desktop.hpp"
#include "core/notify/handle.hpp"
#include "core/port.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "core/service/road.hpp"
#include "core/sysopt/state.hpp"
#include "core/timer.hpp"
#include "core/tray.hpp"
#include "core/validate.hpp"
#include "dravlin/client/state.hpp"
#include "feat/backup.hpp"
#include "feat/core_upgrade.hpp"
#include "feat/executor.hpp"
#include "feat/profile.hpp"
#include "feat/proxy.hpp"
#include "feat/window.hpp"
#include "generate/runtime.hpp"
#include "ipc/contexts.hpp"
#include "lib/config_init.hpp"
#include "lib/event_handlers.hpp"
#include "lib/init.hpp"
#include "lib/neighbours.hpp"
#include "lib/resolve/resolve.hpp"
#include "lib/resolve/scheme.hpp"
#include "lib/server.hpp"
#include "lib/startup_report.hpp"
#include "lib/tray_actions.hpp"
#include "lib/updater_host.hpp"
#include "lib/window_manager.hpp"
#include "platform/opener.hpp"
#include "utils/dirs.hpp"
#include "utils/network.hpp"
#include "utils/yaml_transform.hpp"

namespace app_lib {

// What the local server's routes reach: the main window, the deep-link handling, the
// stored PAC script and the mixed port the core listens on, read from the configuration.
class ServerRoutes final : public server::Mediator {
  public:
    ServerRoutes(resolve::scheme::Mediator& scheme, window_manager::WindowManager& windows,
                 core::port::PortFallback& port, config::config::Config& config,
                 core::manager::CoreManager& manager,
                 core::lightweight::Lightweight& lightweight) noexcept
        : scheme_(scheme),
          windows_(windows),
          port_(port),
          config_(config),
          manager_(manager),
          lightweight_(lightweight) {}
    boost::asio::awaitable<void> restore_window() override;
    boost::asio::awaitable<void> handle_scheme(std::string link) override;
    std::optional<std::string> pac_content() override;
    std::uint16_t mixed_port() override;
    bool core_running() override;

  private:
    resolve::scheme::Mediator& scheme_;
    window_manager::WindowManager& windows_;
    core::port::PortFallback& port_;
    config::config::Config& config_;
    core::manager::CoreManager& manager_;
    core::lightweight::Lightweight& lightweight_;
};

// An update run of the subscription timer: the profile update of the feature layer, after
// the start-up sequence.
class TimerRuns final : public core::timer::Mediator {
  public:
    TimerRuns(resolve::Startup& startup, feat::profile::CoreApply& core,
              config::config::Config& config) noexcept
        : startup_(startup), core_(core), config_(config) {}
    bool startup_done() override;
    boost::asio::awaitable<base::Status> update_profile(std::string uid) override;

  private:
    resolve::Startup& startup_;
    feat::profile::CoreApply& core_;
    config::config::Config& config_;
};

class Application {
  public:
    // Ends the process naming any seam left without an implementation. The runtime runs
    // `workers` threads.
    explicit Application(unsigned workers);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    base::Runtime& runtime() noexcept { return runtime_; }
    core::manager::CoreManager& core_manager() noexcept { return core_manager_; }
    config::config::Config& configuration() noexcept { return configuration_; }
    resolve::Startup& startup() noexcept { return startup_; }
    event_handlers::RunEvents& run_events() noexcept { return run_events_; }
    ErrorDialog& error_dialog() noexcept { return error_dialog_; }
    init::Mediator& init_steps() noexcept { return init_steps_; }
    resolve::scheme::Mediator& scheme() noexcept { return scheme_; }
    server::InstanceServer& server() noexcept { return server_; }

    // Ends the components' own tasks while the runtime still runs them.
    void stop();

    core::notify::handle::Handle& notices() { return notices_; }
    core::timer::Timer& timer() { return timer_; }
    core::tray::Tray& tray() { return tray_; }
    core::hotkey::Hotkeys& hotkeys() { return hotkeys_; }
    core::lightweight::Lightweight& lightweight() { return lightweight_; }
    core::updater::Updater& updater() { return updater_; }
    cmd::system::PlatformRecord& platform_record() noexcept { return platform_record_; }
    core::notify::desktop::Desktop& desktop() noexcept { return desktop_; }
    // The desktop's opener, which the shell's shell and opener plugins open addresses with.
    platform::Opener& opener() noexcept { return opener_; }
    // The core's controller client, which the shell's core-API plugin registers as its state.
    const std::shared_ptr<dravlin::mihomo::Mihomo>& core_client() const noexcept {
        return core_client_;
    }

    // What the command bodies are handed, for the life of the application.
    ipc::Contexts command_contexts() const noexcept {
        return ipc::Contexts(network_commands_, settings_commands_, system_commands_,
                             profile_context_, ruruv_commands_, save_profile_commands_,
                             core_upgrade_commands_, notice_commands_, service_commands_,
                             runtime_commands_, backup_commands_, media_unlock_commands_,
                             webdav_commands_, proxy_commands_, app_commands_);
    }

  private:
    template <class I>
    using Installed = base::ScopedInstall<I>;

    static std::shared_ptr<dravlin::mihomo::Mihomo> make_core_client();

    // First, so that it outlives everything that reports to the interface. The runtime, built
    // last, runs its announcements only once the application runs.
    core::notify::handle::Handle notices_{runtime_};
    // One client for the components and the page's core calls, so a new socket path reaches
    // both. Its streams run on the runtime built last, handed to it in the constructor.
    std::shared_ptr<dravlin::mihomo::Mihomo> core_client_ = make_core_client();

    // ---- utils ----
    neighbours::UtilsNeighbours utils_neighbours_{core_manager_, notices_, desktop_proxy_};
    Installed<utils::help::Notices> help_notices_slot_{utils::help::notices, utils_neighbours_};
    Installed<utils::network::ProxySources> proxy_sources_{utils::network::proxy_sources,
                                                           utils_neighbours_};
    Installed<utils::dirs::CoreRunMode> core_run_mode_{utils::dirs::core_run_mode,
                                                       utils_neighbours_};
    utils::network::TransferStop transfers_;
    Installed<utils::network::TransferStop> transfers_slot_{utils::network::transfer_stop,
                                                            transfers_};

    // ---- config ----
    // The tray menu it refreshes is built further down; it is reached only once the
    // application runs.
    neighbours::ConfigAnnouncer config_announcer_{notices_, tray_};
    Installed<config::announce::Announcer> announcer_{config::announce::announcer,
                                                      config_announcer_};

    // ---- config, generate, feat and cmd: built-ins handed over ----
    cmd::network::SystemInterfaces interfaces_;
    // The desktop's default handlers, for the commands, the tray and the shell's plugins.
    platform::XdgOpener opener_;
    cmd::system::PlatformRecord platform_record_;
    feat::core_upgrade::ServiceActions service_actions_;
    generate::EnhanceChain chain_{runtime_};
    config::config::Config configuration_;
    feat::profile::ManagerApply core_apply_{core_manager_};
    // What every settings change's effects act on; each user takes a copy of its references.
    // The components are built further down and reached only once the application runs.
    feat::executor::Components effects_{core_manager_, configuration_,         lightweight_,
                                        tray_,         auto_backups_,          updater_,
                                        hotkeys_,      autostart_registration_};
    cmd::pelmar::Transaction settings_patch_{effects_};
    feat::core_upgrade::CoreUpgrade core_upgrade_{core_manager_, service_actions_};

    // ---- lib: the main window, whose operations the services below reach ----
    window_manager::WindowManager window_manager_{configuration_};

    // ---- core: the services ----
    core::notify::desktop::LibnotifyNotifier notifier_;
    core::notify::desktop::Desktop desktop_{notifier_};
    core::validate::InterpreterCheck script_check_;
    // The start-up sequence, built after it, is asked only once the timer runs.
    TimerRuns timer_runs_{startup_, core_apply_, configuration_};
    // The desktop shell's indicator item.
    std::unique_ptr<core::tray::Host> tray_host_;
    // The profile commands' context, the desktop commands and the window probe are built
    // further down; the tray reaches them only once the application runs.
    tray_actions::TrayActions tray_actions_{
        window_manager_,   profile_context_,  effects_,           desktop_,
        desktop_commands_, desktop_commands_, main_window_probe_, opener_};
    std::unique_ptr<core::hotkey::Facility> hotkey_facility_;
    std::unique_ptr<core::hotkey::Surroundings> hotkey_functions_;
    std::unique_ptr<core::lightweight::Mediator> lightweight_window_;

    // The components below run their tasks on the runtime built last, once the application runs.
    core::timer::Timer timer_{timer_runs_, notices_, configuration_, runtime_};
    // The manager and the lightweight mode are built further down; the tray reads them only
    // once the application runs.
    core::tray::Tray tray_{*tray_host_,  tray_actions_, core_manager_,
                           lightweight_, notices_,      opener_};
    core::hotkey::Hotkeys hotkeys_{*hotkey_facility_, *hotkey_functions_, desktop_, configuration_,
                                   runtime_};
    core::lightweight::Lightweight lightweight_{*lightweight_window_, tray_};
    // The geo databases are copied over the service road built after it, and the core's name
    // read from the configuration side built after it, once it checks.
    core::validate::Validator validator_{script_check_, service_mode_road_, manager_configuration_,
                                         notices_};
    core::port::PortFallback port_fallback_{validator_, chain_, runtime_};

    // ---- core: the core manager ----
    // The run state is handed to the manager; its publisher reads the manager built after it
    // only once a change is published.
    neighbours::RunStatePublisher run_state_publisher_{effects_, platform_record_, notices_};
    core::runstate::RunState run_state_{run_state_publisher_};
    // The configuration side and the service road are handed the manager built after them;
    // they use it only once it is.
    // The cores lie beside the executable, which does not move while it runs.
    neighbours::ManagerConfiguration manager_configuration_{core_manager_, configuration_,
                                                            platform::sidecar::executable_dir()};
    core::service::ServiceModeRoad service_mode_road_{core_manager_};
    core::manager::UserExecution user_execution_;
    // The guard is built further down; the control uses it only once the core runs.
    core::proxy_control::Control system_proxy_{port_fallback_, sysopt_, run_state_};
    core::manager::CoreManager core_manager_{manager_configuration_,
                                             service_mode_road_,
                                             user_execution_,
                                             system_proxy_,
                                             run_state_,
                                             validator_,
                                             port_fallback_,
                                             chain_,
                                             notices_,
                                             runtime_,
                                             core_client_};

    // ---- core ----
    feat::backup::LocalArchiver local_archiver_;
    core::auto_backup::AutoBackups auto_backups_{local_archiver_, runtime_};
    neighbours::AutostartRegistration autostart_registration_;

    // ---- feat ----
    // The quit, the desktop commands and the PAC URL reach the server built after them once
    // it is.
    neighbours::Leaving leaving_{core_manager_, configuration_, server_};
    Installed<feat::window::Mediator> leaving_slot_{feat::window::mediator, leaving_};
    neighbours::MainWindowProbe main_window_probe_;

    // ---- cmd ----
    cmd::network::Context network_commands_{interfaces_, sysopt_};
    cmd::pelmar::Context settings_commands_{settings_patch_, configuration_};
    // The desktop commands are built further down; reached only once the application runs.
    cmd::system::Context system_commands_{platform_record_, core_manager_, desktop_commands_};
    cmd::profile::Context profile_context_{core_apply_,    timer_,       timer_, notices_,
                                           configuration_, core_client_, opener_};
    cmd::ruruv::Context ruruv_commands_{validator_, effects_, desktop_commands_};
    cmd::save_profile::Context save_profile_commands_{validator_, core_apply_, auto_backups_,
                                                      configuration_};
    cmd::core_upgrade::Context core_upgrade_commands_{core_upgrade_};
    cmd::notice::Context notice_commands_{core_manager_, configuration_};
    cmd::service::Context service_commands_{core_manager_};
    cmd::runtime::Context runtime_commands_{core_manager_, configuration_};
    cmd::backup::Context backup_commands_{effects_};
    cmd::media_unlock_checker::Context media_unlock_commands_{port_fallback_, *core_client_};
    cmd::webdav::Context webdav_commands_{configuration_};
    cmd::proxy::Context proxy_commands_{configuration_, core_client_};
    // The updater is built further down; the commands reach it only once the application runs.
    cmd::app::Context app_commands_{lightweight_, updater_, desktop_commands_, opener_};
    neighbours::DesktopCommands desktop_commands_;

    // ---- lib ----
    neighbours::ProxySurroundings proxy_surroundings_{server_};
    // The desktop's own proxy setting, which the leaf helpers built further up read too.
    netveil::windows::ProxySettings desktop_proxy_;
    core::sysopt::Sysopt sysopt_{proxy_surroundings_, notices_.failures(), runtime_,
                                 desktop_proxy_};

    // ---- lib's own ----
    GtkErrorDialog error_dialog_;
    updater_host::DesktopHost updater_host_;

    // ---- core: the updater, over lib's desktop host ----
    // The fetcher reads the settings of the updater built after it, once it fetches.
    core::updater::NetworkFetcher package_fetcher_{updater_};
    core::updater::Updater updater_{package_fetcher_, updater_host_, configuration_, runtime_};

    // ---- lib's own ----
    init::ApplicationInit init_steps_{configuration_};
    resolve::scheme::ApplicationScheme scheme_{timer_, notices_, core_apply_, configuration_};

    ServerRoutes server_routes_{scheme_,        window_manager_, port_fallback_,
                                configuration_, core_manager_,   lightweight_};
    server::InstanceServer server_;

    config_init::ManagerSide core_side_{core_manager_};
    resolve::ApplicationServices startup_services_{effects_, timer_};
    resolve::Startup startup_{startup_services_, core_side_, configuration_,
                              autostart_registration_};

    event_handlers::ApplicationHandlers run_event_handlers_{lightweight_, hotkeys_};
    event_handlers::RunEvents run_events_{run_event_handlers_, server_, notices_, configuration_};

    // Last: destroyed first, so no task outlives what it reaches.
    base::Runtime runtime_;
};

}  // namespace app_lib
