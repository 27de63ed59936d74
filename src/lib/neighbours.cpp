// g++ 12 misreads the allocation of coroutine frames as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/neighbours.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "cmd/profile.hpp"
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
        shell::App* app = Handle::try_app_handle();
        return app == nullptr ? nullptr : app->state<dravlin::mihomo::Mihomo>();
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

        static ProfileCommands profile_commands;
        cmd::profile::mediator.install(profile_commands);
    });
}

}  // namespace app_lib::neighbours
