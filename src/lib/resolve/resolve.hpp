// The ordered start-up sequence that runs beside the event loop once setup has prepared
// the app home and the logger, the core start at launch, and the start-up services (tray,
// timer, hotkeys, lightweight mode, automatic backups, silent updater).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/auto_backup.hpp"
#include "core/autostart.hpp"
#include "core/hotkey.hpp"
#include "feat/executor.hpp"
#include "lib/config_init.hpp"

namespace config::config {
class Config;
}
namespace core::lightweight {
class Lightweight;
}
namespace core::manager {
class CoreManager;
}
namespace core::timer {
class Timer;
}
namespace core::tray {
class Tray;
}
namespace core::updater {
class Updater;
}

namespace app_lib::resolve {

// What the sequence starts elsewhere: the application's own, or a test's.
class StartupServices {
  public:
    virtual ~StartupServices() = default;
    // The core start with its retries and port fall-back.
    virtual boost::asio::awaitable<base::Status> start_core_at_launch() = 0;
    // Keeps the failure text with the core manager while nothing runs.
    virtual void set_pending_start_when_idle(std::string failure) = 0;
    // Probes the service and republishes the run state.
    virtual boost::asio::awaitable<void> refresh_service_state() = 0;
    // Turns TUN off when no service is installed and the core cannot open it on its own.
    virtual boost::asio::awaitable<void> disable_tun_without_service(
        config::config::Config& configuration) = 0;
    virtual boost::asio::awaitable<void> enable_auto_light_weight_mode() = 0;
    virtual boost::asio::awaitable<void> entry_lightweight_mode() = 0;
    // Offers a cached newer update and installs it; true when it was installed.
    virtual boost::asio::awaitable<bool> install_cached_update() = 0;
    // Restarts the application after an update was installed.
    virtual boost::asio::awaitable<void> restart_app() = 0;
    // Starts the periodic silent updater.
    virtual void start_silent_updater() = 0;
    // Starts the subscription timer.
    virtual boost::asio::awaitable<void> init_timer() = 0;
    // Creates the tray icon; a desktop without a tray is no failure.
    virtual boost::asio::awaitable<void> init_tray() = 0;
    // Refreshes the tray's menu, picture and tooltip.
    virtual boost::asio::awaitable<base::Status> update_tray() = 0;
    // Hands the automatic backups their settings (starting the schedule when it is on).
    virtual void publish_auto_backups(core::auto_backup::AutoBackupSettings settings) = 0;
    // Registers the configured hotkeys, unless `skip`.
    virtual boost::asio::awaitable<void> init_hotkeys(bool skip) = 0;
};

// The application's own services.
class ApplicationServices final : public StartupServices {
  public:
    // The start-up acts on the same components as a settings change, and on the timer.
    ApplicationServices(feat::executor::Components components, core::timer::Timer& timer) noexcept
        : components_(components), timer_(timer) {}
    boost::asio::awaitable<base::Status> start_core_at_launch() override;
    void set_pending_start_when_idle(std::string failure) override;
    boost::asio::awaitable<void> refresh_service_state() override;
    boost::asio::awaitable<void> disable_tun_without_service(
        config::config::Config& configuration) override;
    boost::asio::awaitable<void> enable_auto_light_weight_mode() override;
    boost::asio::awaitable<void> entry_lightweight_mode() override;
    boost::asio::awaitable<bool> install_cached_update() override;
    boost::asio::awaitable<void> restart_app() override;
    void start_silent_updater() override;
    boost::asio::awaitable<void> init_timer() override;
    boost::asio::awaitable<void> init_tray() override;
    boost::asio::awaitable<base::Status> update_tray() override;
    void publish_auto_backups(core::auto_backup::AutoBackupSettings settings) override;
    boost::asio::awaitable<void> init_hotkeys(bool skip) override;

  private:
    feat::executor::Components components_;
    core::timer::Timer& timer_;
};

// The start-up sequence over the services it is given; one per application.
class Startup {
  public:
    Startup(StartupServices& services, config_init::CoreSide& core_side,
            config::config::Config& configuration,
            core::autostart::Registration& autostart) noexcept
        : services_(services),
          core_side_(core_side),
          config_(configuration),
          autostart_(autostart) {}
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    // Offers a cached update newer than the running version; true when an install started.
    boost::asio::awaitable<bool> try_install_cached_update();

    // The sequence; runs once, then sets the start-up-done flag.
    boost::asio::awaitable<void> resolve_setup_async();
    // The sequence inside its diagnostic span.
    boost::asio::awaitable<void> resolve_setup_step();

    // The core start at launch; failures are logged, kept with the manager and announced.
    boost::asio::awaitable<void> init_core_manager();
    // The joint wait of the core start and the other start-up services.
    boost::asio::awaitable<void> init_tray_and_silent_updater();

    bool done() const noexcept { return done_.load(); }

    // A restore that the start could not finish, found before the log was open: the
    // sequence logs it and tells the interface. Set before the sequence runs.
    void keep_unfinished_restore(base::Error error) { unfinished_restore_ = std::move(error); }

  private:
    StartupServices& services_;
    config_init::CoreSide& core_side_;
    config::config::Config& config_;
    // The start-up registration the setting is checked against.
    core::autostart::Registration& autostart_;
    std::atomic<bool> done_{false};
    std::optional<base::Error> unfinished_restore_;
};

}  // namespace app_lib::resolve
