#include "lib/resolve/resolve.hpp"

#include <cstdlib>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/version.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "core/auto_backup.hpp"
#include "core/autostart.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/manager/launch.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/manager/startup.hpp"
#include "core/runstate/probe.hpp"
#include "core/runstate/state.hpp"
#include "core/timer.hpp"
#include "core/tray.hpp"
#include "core/updater.hpp"
#include "feat/backup.hpp"
#include "feat/ruruv.hpp"
#include "lib/app_init.hpp"
#include "lib/config_init.hpp"
#include "lib/init.hpp"
#include "lib/resolve/window.hpp"
#include "logging/log.hpp"
#include "platform/code_pages.hpp"
#include "platform/heap.hpp"
#include "service_ipc/client.hpp"
#include "utils/init_dns.hpp"

namespace app_lib::resolve {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<base::Status> ApplicationServices::start_core_at_launch() {
    // A controller socket named from outside belongs to a core run by someone else (a
    // test harness); starting our own would point the core-API client away from it.
    const char* external = std::getenv("TARNWICK_CORE_SOCKET");
    if (external != nullptr && *external != '\0') {
        TLOG_INFO(Setup, "core controller given from outside; no core is started");
        co_return base::Status{};
    }
    co_return co_await core::manager::init(components_.manager);
}
void ApplicationServices::set_pending_start_when_idle(std::string failure) {
    components_.manager.set_pending_start_when_idle(std::move(failure));
}
asio::awaitable<void> ApplicationServices::refresh_service_state() {
    co_await core::runstate::refresh_service_state(components_.manager.run_state());
}
asio::awaitable<void> ApplicationServices::enable_auto_light_weight_mode() {
    return components_.lightweight.enable_auto_light_weight_mode();
}
asio::awaitable<void> ApplicationServices::entry_lightweight_mode() {
    (void)co_await components_.lightweight.entry_lightweight_mode();
}
asio::awaitable<bool> ApplicationServices::install_cached_update() {
    return components_.updater.install_cached_update_at_startup();
}
asio::awaitable<void> ApplicationServices::restart_app() {
    return feat::ruruv::restart_app();
}
void ApplicationServices::start_silent_updater() {
    components_.updater.start_silent_updater();
}
asio::awaitable<void> ApplicationServices::init_timer() {
    return timer_.init();
}
asio::awaitable<void> ApplicationServices::init_tray() {
    return components_.tray.init();
}
asio::awaitable<base::Status> ApplicationServices::update_tray() {
    return components_.tray.update_all();
}
void ApplicationServices::publish_auto_backups(core::auto_backup::AutoBackupSettings settings) {
    components_.auto_backups.publish(settings);
}
asio::awaitable<void> ApplicationServices::init_hotkeys(bool skip) {
    return components_.hotkeys.init(skip);
}

namespace {

std::string_view setup_tag() {
    return logging::tag(logging::LogCategory::Setup);
}

void log_step_failure(const base::Status& st) {
    if (!st) TLOG_ERROR(Setup, "[{}] {}", setup_tag(), st.error().message());
}

// The start-up registration follows the setting: an entry that went missing, that the
// desktop turned off or that names an executable since moved is written again, and one
// left while the setting is off is removed.
asio::awaitable<base::Status> check_auto_launch(config::config::Config& configuration,
                                                core::autostart::Registration& registration) {
    const bool wanted =
        (co_await configuration.pelmar()).committed()->enable_auto_launch.value_or(false);
    co_return co_await base::spawn_blocking(
        [wanted, &registration] { return core::autostart::update_launch(registration, wanted); });
}

asio::awaitable<void> disable_tun_without_service(core::runstate::RunState& run_state,
                                                  config::config::Config& configuration) {
    auto guard = co_await configuration.lock_update();
    const bool tun = (co_await configuration.pelmar()).committed()->enable_tun_mode.value_or(false);
    const auto snap = run_state.snapshot();
    if (snap.service.kind == core::runstate::ServiceHealthKind::NotInstalled && tun &&
        !snap.is_admin && !snap.core_net_admin && !snap.op_in_flight && !snap.pending_action) {
        TLOG_INFO(
            Setup,
            "Service is not installed; turning TUN mode off so the Core can start on Sidecar");
        if (auto st = co_await configuration.disable_tun_and_save(); !st) {
            TLOG_ERROR(Setup, "failed to turn TUN mode off at startup: {:#}", st.error());
        }
    }
}

asio::awaitable<void> core_start_task(Startup& startup) {
    // A failure inside the task ends only the task.
    try {
        co_await startup.init_core_manager();
    } catch (const std::exception& e) {
        TLOG_ERROR(Setup, "core manager start task ended abnormally: {}", e.what());
    }
}

asio::awaitable<void> lightweight_at_launch(config::config::Config& configuration,
                                            StartupServices& services) {
    auto settings = (co_await configuration.pelmar()).committed();
    if (settings->enable_auto_light_weight_mode.value_or(false))
        co_await services.enable_auto_light_weight_mode();
    if (settings->enable_silent_start.value_or(false)) co_await services.entry_lightweight_mode();
}

asio::awaitable<void> hotkeys_at_launch(config::config::Config& configuration,
                                        StartupServices& services) {
    auto settings = (co_await configuration.pelmar()).latest();
    const bool skip =
        settings->enable_global_hotkey.has_value() && !*settings->enable_global_hotkey;
    co_await services.init_hotkeys(skip);
}

asio::awaitable<void> auto_backup_at_launch(config::config::Config& configuration,
                                            StartupServices& services) {
    auto settings = (co_await configuration.pelmar()).latest();
    services.publish_auto_backups(core::auto_backup::settings_from_pelmar(*settings));
}

asio::awaitable<void> init_silent_updater(Startup& startup, StartupServices& services) {
    TLOG_DEBUG(Setup, "Initializing silent updater...");
    (void)app_init::require_app_handle();
    if (co_await startup.try_install_cached_update()) {
        TLOG_INFO(Setup, "Update installed at startup, restarting...");
        co_await services.restart_app();
    }
    services.start_silent_updater();
    TLOG_INFO(Setup, "Silent updater initialized");
}

// Told after the same wait as the configuration's notices, so that the window listens by then.
asio::awaitable<void> tell_unfinished_restore(std::string detail) {
    co_await base::sleep_for(config_init::kFallbackNoticeRepeat);
    ::config::announce::notice_message(feat::backup::kRestoreUnfinishedStatus, std::move(detail));
}

}  // namespace

asio::awaitable<void> ApplicationServices::disable_tun_without_service(
    config::config::Config& configuration) {
    return resolve::disable_tun_without_service(components_.manager.run_state(), configuration);
}

asio::awaitable<bool> Startup::try_install_cached_update() {
    co_return co_await services_.install_cached_update();
}

asio::awaitable<void> Startup::init_core_manager() {
    logging::Span span("init");
    base::Status started = co_await services_.start_core_at_launch();
    if (started) co_return;
    const std::string text = started.error().chained();
    TLOG_ERROR(Setup, "core manager initialization failed: {}", text);
    services_.set_pending_start_when_idle(text);
    ::config::announce::notice_message("core_start::error", "");
}

asio::awaitable<void> Startup::init_tray_and_silent_updater() {
    auto ex = base::runtime().task_executor();
    co_await (asio::co_spawn(ex, core_start_task(*this), asio::use_awaitable) &&
              services_.init_tray() && services_.init_timer() &&
              hotkeys_at_launch(config_, services_) && lightweight_at_launch(config_, services_) &&
              auto_backup_at_launch(config_, services_) && init_silent_updater(*this, services_));
}

asio::awaitable<void> Startup::resolve_setup_async() {
    TLOG_INFO(Tarnwick, "Version: {}", base::kVersion);
    log_step_failure(co_await init::migrate_update_intervals(config_));
    log_step_failure(co_await init::init_startup_script(config_));

    co_await tarnwick_service_ipc::client::store_ipc_config(
        tarnwick_service_ipc::client::startup_ipc_config());
    co_await services_.refresh_service_state();

    log_step_failure(co_await app_lib::config_init::init_default_items_and_language(config_));
    log_step_failure(co_await check_auto_launch(config_, autostart_));

    const bool silent =
        (co_await config_.pelmar()).committed()->enable_silent_start.value_or(false);
    (void)co_await window::create_main_window(config_, !silent);
    if (auto unfinished = std::exchange(unfinished_restore_, std::nullopt)) {
        TLOG_ERROR(Backup, "Failed to complete a restore that was interrupted: {:#}", *unfinished);
        asio::co_spawn(base::runtime().task_executor(),
                       tell_unfinished_restore(unfinished->chained()), asio::detached);
    }

    co_await services_.disable_tun_without_service(config_);
    log_step_failure(co_await init::init_resources());
    if (auto st = co_await utils::init::init_dns_config(); !st) {
        TLOG_WARN(Setup, "DNS config initialization failed: {}", st.error().message());
    }
    log_step_failure(co_await app_lib::config_init::init_runtime_config(config_, core_side_));
    (void)co_await app_lib::config_init::verify_runtime_config(config_, core_side_);

    co_await init_tray_and_silent_updater();

    ::config::announce::queue_refresh(::config::announce::RefreshKind::RuruvConfig);
    log_step_failure(co_await services_.update_tray());
    done_.store(true);
    platform::code_pages::release();
    platform::heap::trim();
}

asio::awaitable<void> Startup::resolve_setup_step() {
    logging::Span span("resolve_setup");
    co_await resolve_setup_async();
}

}  // namespace app_lib::resolve
