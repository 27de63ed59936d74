// The ordered start-up sequence that runs beside the event loop once setup has prepared
// the app home and the logger, the core start at launch, and the start-up services (tray,
// timer, hotkeys, lightweight mode, automatic backups, silent updater).
#pragma once

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace utils::resolve {

// Operations of neighbours built elsewhere; unset members do nothing (the core start
// falls back to the manager's plain start).
struct StartupServices {
    // The core start with its retries and port fall-back.
    std::function<boost::asio::awaitable<base::Status>()> start_core_at_launch;
    // Keeps the failure text with the core manager while nothing runs.
    std::function<void(std::string)> set_pending_start_when_idle;
    // Probes the service and republishes the run state.
    std::function<boost::asio::awaitable<void>()> refresh_service_state;
    std::function<void()> enable_auto_light_weight_mode;
    std::function<boost::asio::awaitable<void>()> entry_lightweight_mode;
    // Asks whether to install the cached version now; unset, or no answer: later.
    std::function<boost::asio::awaitable<bool>(std::string version)> ask_install_update;
    // Installs the cached update; true when the install started.
    std::function<boost::asio::awaitable<bool>(std::string version)> install_cached_update;
    // The periodic silent updater.
    std::function<boost::asio::awaitable<void>()> silent_updater;
};

// Offers a cached update newer than the running version; true when an install started.
boost::asio::awaitable<bool> try_install_cached_update();
void set_services(StartupServices services);

// The sequence; runs once, then sets the start-up-done flag.
boost::asio::awaitable<void> resolve_setup_async();
// The sequence inside its diagnostic span.
boost::asio::awaitable<void> resolve_setup_step();

// The core start at launch; failures are logged, kept with the manager and announced.
boost::asio::awaitable<void> init_core_manager();
// The joint wait of the core start and the other start-up services.
boost::asio::awaitable<void> init_tray_and_silent_updater();

bool is_startup_done();
void reset_for_tests();

}  // namespace utils::resolve
