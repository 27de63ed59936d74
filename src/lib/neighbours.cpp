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

#include "base/runtime.hpp"
#include "base/seam.hpp"
#include "cmd/app.hpp"
#include "cmd/network.hpp"
#include "cmd/pelmar.hpp"
#include "cmd/system.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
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
#include "core/notify/desktop.hpp"
#include "core/notify/handle.hpp"
#include "core/port.hpp"
#include "core/runstate/state.hpp"
#include "core/service/road.hpp"
#include "core/sysopt/state.hpp"
#include "core/timer.hpp"
#include "core/tray.hpp"
#include "core/validate.hpp"
#include "dravlin/client/state.hpp"
#include "feat/backup.hpp"
#include "feat/core_upgrade.hpp"
#include "feat/profile.hpp"
#include "feat/proxy.hpp"
#include "feat/tun.hpp"
#include "feat/window.hpp"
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

// ---- utils ----

std::unique_ptr<core::lightweight::Mediator> make_lightweight_window(
    window_manager::WindowManager& windows, core::timer::Timer& timer) {
    return std::make_unique<LightweightWindow>(windows, timer);
}

asio::awaitable<std::uint16_t> UtilsNeighbours::mixed_port() {
    co_return co_await manager_.port().listen_port();
}

base::Result<utils::network::SystemProxy> UtilsNeighbours::system_proxy() {
    auto z = desktop_proxy_.get_system_proxy();
    if (!z) return base::fail(std::move(z).error());
    return utils::network::SystemProxy{z->host, z->port, z->enable};
}

bool UtilsNeighbours::through_service() const {
    return manager_.run_state().running_mode() == core::manager::RunningMode::Service;
}

void UtilsNeighbours::notice_message(std::string_view status, std::string message) {
    notices_.notice_message(status, std::move(message));
}

// ---- core ----

core::manager::CoreSettings ManagerConfiguration::settings() {
    auto* global = config_.loaded();
    if (global == nullptr) return {};
    auto s = global->pelmar.latest();
    return core::manager::CoreSettings{s->ruruv_core, s->enable_tun_mode};
}

asio::awaitable<std::shared_ptr<void>> ManagerConfiguration::lock_config_change() {
    auto guard = std::make_shared<base::AsyncMutex::Guard>(co_await config_.lock_update());
    co_return std::static_pointer_cast<void>(guard);
}

void ManagerConfiguration::commit_runtime(config::runtime::IRuntime next) {
    core::manager::config::commit_runtime(config_, std::move(next));
}

asio::awaitable<base::Status> ManagerConfiguration::disable_tun_and_save() {
    return config_.disable_tun_and_save();
}

// The name goes into the settings draft, the draft is committed, and the settings file is
// written; a failed write leaves the committed name in place.
asio::awaitable<base::Status> ManagerConfiguration::store_core_name(std::string name) {
    auto settings = co_await config_.pelmar();
    settings.edit_draft([&](config::pelmar::IPelmar& p) { p.ruruv_core = std::move(name); });
    settings.apply();
    co_return co_await config::pelmar::save_file(config_, *settings.latest());
}

asio::awaitable<base::Status> ManagerConfiguration::update_config() {
    return core::manager::config::update_config(manager_);
}

// Remembered group selections come back after every core start.
asio::awaitable<void> ManagerConfiguration::wait_for_selection_restore() {
    return config::profiles::wait_for_selection_restore(config_, manager_.client());
}

}  // namespace app_lib::neighbours
