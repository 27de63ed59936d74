// The application object: built once by the run, before anything starts, and destroyed at
// its end, after the runtime's shutdown. It owns lib's own components and hands each the
// neighbours it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/seam.hpp"
#include "cmd/network.hpp"
#include "cmd/pelmar.hpp"
#include "config/config.hpp"
#include "feat/core_upgrade.hpp"
#include "feat/profile.hpp"
#include "generate/runtime.hpp"
#include "lib/config_init.hpp"
#include "lib/event_handlers.hpp"
#include "lib/init.hpp"
#include "lib/resolve/resolve.hpp"
#include "lib/resolve/scheme.hpp"
#include "lib/server.hpp"
#include "lib/startup_report.hpp"
#include "lib/updater_host.hpp"

namespace app_lib {

// What the local server's routes reach: the main window, the deep-link handling, the
// stored PAC script and the configured mixed port.
class ServerRoutes final : public server::Mediator {
  public:
    explicit ServerRoutes(resolve::scheme::Mediator& scheme) noexcept : scheme_(scheme) {}
    boost::asio::awaitable<void> restore_window() override;
    boost::asio::awaitable<void> handle_scheme(std::string link) override;
    std::optional<std::string> pac_content() override;
    std::uint16_t mixed_port() override;

  private:
    resolve::scheme::Mediator& scheme_;
};

class Application {
  public:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    resolve::Startup& startup() noexcept { return startup_; }
    event_handlers::RunEvents& run_events() noexcept { return run_events_; }
    ErrorDialog& error_dialog() noexcept { return error_dialog_; }
    init::Mediator& init_steps() noexcept { return init_steps_; }
    resolve::scheme::Mediator& scheme() noexcept { return scheme_; }
    server::InstanceServer& server() noexcept { return server_; }
    config::config::Config& configuration() noexcept { return configuration_; }

  private:
    // ---- cmd, feat, generate and config ----
    cmd::network::SystemInterfaces interfaces_;
    base::ScopedInstall<cmd::network::Interfaces> interfaces_slot_{cmd::network::interfaces,
                                                                   interfaces_};
    feat::core_upgrade::ServiceActions service_actions_;
    generate::EnhanceChain chain_;
    base::ScopedInstall<generate::Chain> chain_slot_{generate::chain, chain_};
    feat::profile::ManagerApply core_apply_;
    base::ScopedInstall<feat::profile::CoreApply> core_apply_slot_{feat::profile::core_apply,
                                                                   core_apply_};
    cmd::pelmar::Transaction settings_patch_;
    base::ScopedInstall<cmd::pelmar::PatchOperation> settings_patch_slot_{
        cmd::pelmar::patch_operation, settings_patch_};
    config::config::Config configuration_;
    base::ScopedInstall<config::config::Config> configuration_slot_{config::config::instance,
                                                                    configuration_};
    feat::core_upgrade::CoreUpgrade core_upgrade_{service_actions_};
    base::ScopedInstall<feat::core_upgrade::CoreUpgrade> core_upgrade_slot_{
        feat::core_upgrade::upgrader, core_upgrade_};

    // ---- lib ----
    GtkErrorDialog error_dialog_;
    updater_host::DesktopHost updater_host_;
    base::ScopedInstall<core::updater::Host> updater_host_slot_{core::updater::host, updater_host_};
    init::ApplicationInit init_steps_;
    resolve::scheme::ApplicationScheme scheme_;

    ServerRoutes server_routes_{scheme_};
    server::InstanceServer server_;
    base::ScopedInstall<server::InstanceServer> server_slot_{server::instance, server_};

    config_init::ManagerSide core_side_;
    resolve::ApplicationServices startup_services_;
    resolve::Startup startup_{startup_services_, core_side_};
    base::ScopedInstall<resolve::Startup> startup_slot_{resolve::startup, startup_};

    event_handlers::ApplicationHandlers run_event_handlers_;
    event_handlers::RunEvents run_events_{run_event_handlers_, server_};
};

}  // namespace app_lib
