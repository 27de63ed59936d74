#include "lib/application.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "feat/profile.hpp"
#include "lib/hotkeys.hpp"
#include "lib/neighbours.hpp"
#include "lib/resolve/resolve.hpp"
#include "shell/tray_host.hpp"

namespace app_lib {

bool TimerRuns::startup_done() {
    return resolve::is_startup_done();
}

boost::asio::awaitable<base::Status> TimerRuns::update_profile(std::string uid) {
    return feat::profile::update_profile(std::move(uid), std::nullopt, false);
}

Application::Application()
    : tray_host_(shell::tray::make_indicator_host()),
      hotkey_facility_(hotkeys::make_facility()),
      hotkey_functions_(hotkeys::make_surroundings()),
      lightweight_window_(neighbours::make_lightweight_window()) {}
Application::~Application() = default;

void Application::stop() {
    timer_.stop(std::chrono::seconds(3));
}

}  // namespace app_lib
