// g++ 12 misreads the allocation of coroutine frames as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Connects the modules that reach the interface, the tray or the core manager through
// seams of their own to the running application.
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "cmd/profile.hpp"
#include "config/profiles_selection.hpp"
#include "config/config.hpp"
#include "config/announce.hpp"
#include "config/profiles.hpp"
#include "lib/config_init.hpp"
#include "config/mixed_port.hpp"
#include "core/port.hpp"
#include "core/manager/config.hpp"
#include "core/manager/env.hpp"
#include "core/manager/launch.hpp"
#include "core/manager/startup.hpp"
#include "core/lightweight.hpp"
#include "core/notify/announce.hpp"
#include "core/notify/handle.hpp"
#include "core/runstate/state.hpp"
#include "core/service/notices.hpp"
#include "core/timer.hpp"
#include "core/tray.hpp"
#include "dravlin/client/state.hpp"
#include "i18n/i18n.hpp"
#include "lib/app_init.hpp"
#include "logging/log.hpp"
#include "platform/elevation.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"
#include "shell/app.hpp"
#include "lib/resolve/resolve.hpp"
#include "lib/resolve/window.hpp"
#include "lib/server.hpp"
#include "utils/dirs.hpp"
#include "utils/network.hpp"
#include "utils/yaml_transform.hpp"

namespace app_lib::app_init {

namespace asio = boost::asio;
using core::notify::handle::Handle;

namespace {

asio::awaitable<config::config::GlobalConfig*> load_global() { co_return co_await config::config::global(); }

// No service program ships for this platform; a registered one is asked for in the
// service registry only, so its health is known before the first core start.
asio::awaitable<void> refresh_service_state() {
    auto probe = [] { return tarnwick_service_ipc::scm::open_service(tarnwick_service_ipc::kServiceName); };
    auto record = co_await base::spawn_blocking(std::move(probe));
    if (record && !*record) {
        core::runstate::update_service_state({core::runstate::ServiceHealthKind::NotInstalled, {}});
    } else {
        const std::string reason = record ? "service mode is not available on this platform" : record.error().message();
        core::runstate::update_service_state({core::runstate::ServiceHealthKind::Unavailable, reason});
    }
}

}  // namespace

void connect_neighbours(shell::App& /*app*/) {
    // The configuration object exists before anything reads the settings through it.
    auto fut = asio::co_spawn(base::runtime().task_executor(), load_global(), asio::use_future);
    (void)fut.get();

    app_lib::config_init::StartupHooks startup;
    startup.apply_mixed_port_fallback = [] { return core::port::apply_mixed_port_fallback(); };
    startup.report_fallback = [](base::Error e) { core::port::report_fallback(e); };
    startup.save_runtime_config = [](std::string_view status, std::string message) {
        return core::manager::config::save_runtime_config(status, std::move(message));
    };
    app_lib::config_init::set_startup_hooks(std::move(startup));

    app_lib::resolve::StartupServices services;
    // A controller socket named from outside belongs to a core run by someone else (a test
    // harness); starting our own would point the core-API client away from it.
    const char* external = std::getenv("TARNWICK_CORE_SOCKET");
    if (external != nullptr && *external != '\0') {
        services.start_core_at_launch = []() -> asio::awaitable<base::Status> {
            TLOG_INFO(Setup, "core controller given from outside; no core is started");
            co_return base::Status{};
        };
    } else {
        services.start_core_at_launch = [] { return core::manager::init(); };
    }
    services.set_pending_start_when_idle = [](std::string text) {
        core::manager::set_pending_start_when_idle(std::move(text));
    };
    services.refresh_service_state = refresh_service_state;
    services.enable_auto_light_weight_mode = [] { core::lightweight::enable_auto_light_weight_mode(); };
    services.entry_lightweight_mode = [] { return core::lightweight::entry_lightweight_mode(); };
    app_lib::resolve::set_services(std::move(services));
}

}  // namespace app_lib::app_init
