// g++ 12 misreads the allocation of coroutine frames as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Connects the modules that reach the interface, the tray or the core manager through
// seams of their own to the running application.
#include <unistd.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "cmd/profile.hpp"
#include "config/profiles_selection.hpp"
#include "config/config.hpp"
#include "config/hooks.hpp"
#include "config/profiles.hpp"
#include "config/config_init.hpp"
#include "config/port.hpp"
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
#include "utils/resolve/resolve.hpp"
#include "utils/resolve/window.hpp"
#include "utils/server.hpp"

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

void connect_neighbours(shell::App& app) {
    auto fut = asio::co_spawn(base::runtime().task_executor(), load_global(), asio::use_future);
    config::config::GlobalConfig* global = fut.get();

    config::hooks::Hooks hooks;
    hooks.notice_message = [](std::string_view status, std::string message) {
        core::notify::announce::notice_message(status, std::move(message));
    };
    hooks.queue_refresh = [](config::hooks::RefreshKind kind) {
        core::notify::announce::queue_refresh(static_cast<core::notify::announce::RefreshKind>(kind));
    };
    hooks.update_tray_menu = [] { return core::tray::Tray::update_all(); };
    config::hooks::install(std::move(hooks));

    cmd::profile::set_event_sender([](std::string event, std::string payload) {
        Handle::send_event({std::move(event), nlohmann::ordered_json(std::move(payload))});
    });
    config::profiles::set_refresh_queue(
        [](int kind) { core::notify::announce::queue_refresh(static_cast<core::notify::announce::RefreshKind>(kind)); });
    cmd::profile::set_timer_refresh([] { return core::timer::refresh(); });

    core::runstate::Publisher publisher;
    publisher.interface = [](std::string_view, const nlohmann::ordered_json& view) {
        Handle::send_event({"pelmar://run-state-changed", view});
    };
    publisher.is_admin = []() -> std::optional<bool> { return platform::is_elevated(); };
    core::runstate::set_publisher(std::move(publisher));

    core::manager::Env env;
    env.settings = [global] {
        auto s = global->pelmar.latest();
        return core::manager::CoreSettings{s->ruruv_core, s->enable_tun_mode};
    };
    env.is_exiting = [] { return Handle::is_exiting(); };
    env.serialize_runtime = [] { return config::config::serialize_runtime(); };
    env.write_runtime_file = [](std::string text) { return config::config::write_runtime_file(std::move(text)); };
    env.mihomo = [&app] { return app.state<dravlin::mihomo::Mihomo>(); };
    env.execution = core::manager::file_lock_execution();
    env.emit_event = [](std::string_view name) { Handle::send_event({std::string(name), nullptr}); };
    core::service::set_notice_sender(
        [] { core::notify::announce::notice_message("service_core::sidecar_fallback", std::string()); });
    env.record_service_failure = [](std::string reason) { core::service::record_service_failure(std::move(reason)); };
    env.queue_settings_refresh = [] {
        core::notify::announce::queue_refresh(core::notify::announce::RefreshKind::PelmarConfig);
    };
    env.translate = [](std::string_view key) { return tarnwick_i18n::translate(key); };
    env.lock_config_change = []() -> asio::awaitable<std::shared_ptr<void>> {
        auto guard = std::make_shared<base::AsyncMutex::Guard>(co_await config::config::lock_update());
        co_return std::static_pointer_cast<void>(guard);
    };
    env.generate_runtime = [] { return config::config::generate(); };
    env.commit_runtime_draft = [global] { global->runtime.apply(); };
    env.disable_tun_and_save = [] { return config::config::disable_tun_and_save(); };
    // Remembered group selections come back after every core start.
    env.wait_for_selection_restore = [] { return config::profiles::wait_for_selection_restore(); };
    core::manager::set_env(std::move(env));

    config::config::StartupHooks startup;
    startup.apply_mixed_port_fallback = [] { return config::port::apply_mixed_port_fallback(); };
    startup.report_fallback = [](base::Error e) { config::port::report_fallback(e); };
    startup.save_runtime_config = [](std::string_view status, std::string message) {
        return core::manager::config::save_runtime_config(status, std::move(message));
    };
    config::config::set_startup_hooks(std::move(startup));

    utils::resolve::StartupServices services;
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
    utils::resolve::set_services(std::move(services));

    core::lightweight::Hooks lightweight;
    // The main window leaves the screen; the tray and the core stay.
    lightweight.close_main_window = [&app] {
        shell::App::run_on_main([&app] {
            if (auto* w = app.get_window(shell::manifest::kMainWindowLabel)) w->hide();
        });
    };
    lightweight.show_main_window = [&app]() -> asio::awaitable<void> {
        if (co_await utils::resolve::window::create_main_window(true)) co_return;
        shell::App::run_on_main([&app] {
            if (auto* w = app.get_window(shell::manifest::kMainWindowLabel)) {
                w->show();
                w->set_focus();
            }
        });
    };
    lightweight.refresh_tray = []() -> asio::awaitable<void> {
        if (auto st = co_await core::tray::Tray::update_all(); !st) TLOG_WARN(Tray, "{}", st.error().message());
    };
    core::lightweight::set_hooks(std::move(lightweight));
}

}  // namespace app_lib::app_init
