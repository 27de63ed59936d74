// The application's components, built once before anything starts and each handed what it
// needs; the slots of the components that code elsewhere still reaches are installed for
// the application's life.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/seam.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/notify/desktop.hpp"
#include "core/notify/handle.hpp"
#include "core/port.hpp"
#include "core/timer.hpp"
#include "core/tray.hpp"
#include "core/validate.hpp"
#include "lib/tray_actions.hpp"

namespace app_lib {

// An update run of the subscription timer: the profile update of the feature layer, after
// the start-up sequence.
class TimerRuns final : public core::timer::Mediator {
  public:
    bool startup_done() override;
    boost::asio::awaitable<base::Status> update_profile(std::string uid) override;
};

class Application {
  public:
    Application();  // builds every component in dependency order
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Ends the components' own tasks while the runtime still runs them.
    void stop();

    core::notify::handle::Handle& notices() { return notices_; }
    core::timer::Timer& timer() { return timer_; }
    core::tray::Tray& tray() { return tray_; }
    core::hotkey::Hotkeys& hotkeys() { return hotkeys_; }
    core::lightweight::Lightweight& lightweight() { return lightweight_; }

  private:
    // Adapters first, then the components built with references to them.
    core::notify::desktop::LibnotifyNotifier notifier_;
    core::validate::InterpreterCheck script_check_;
    TimerRuns timer_runs_;
    // The desktop shell's indicator item.
    std::unique_ptr<core::tray::Host> tray_host_;
    tray_actions::TrayActions tray_actions_;
    std::unique_ptr<core::hotkey::Facility> hotkey_facility_;
    std::unique_ptr<core::hotkey::Surroundings> hotkey_functions_;
    std::unique_ptr<core::lightweight::Mediator> lightweight_window_;

    core::notify::desktop::Desktop desktop_{notifier_};
    base::ScopedInstall<core::notify::desktop::Desktop> desktop_slot_{
        core::notify::desktop::service, desktop_};
    core::notify::handle::Handle notices_;
    base::ScopedInstall<core::notify::handle::Handle> notices_slot_{core::notify::handle::service,
                                                                    notices_};
    core::timer::Timer timer_{timer_runs_};
    base::ScopedInstall<core::timer::Timer> timer_slot_{core::timer::service, timer_};
    core::tray::Tray tray_{*tray_host_, tray_actions_};
    base::ScopedInstall<core::tray::Tray> tray_slot_{core::tray::service, tray_};
    core::hotkey::Hotkeys hotkeys_{*hotkey_facility_, *hotkey_functions_};
    base::ScopedInstall<core::hotkey::Hotkeys> hotkeys_slot_{core::hotkey::service, hotkeys_};
    core::lightweight::Lightweight lightweight_{*lightweight_window_};
    base::ScopedInstall<core::lightweight::Lightweight> lightweight_slot_{
        core::lightweight::service, lightweight_};
    core::validate::Validator validator_{script_check_};
    base::ScopedInstall<core::validate::Validator> validator_slot_{core::validate::service,
                                                                   validator_};
    core::port::PortFallback port_fallback_;
    base::ScopedInstall<core::port::PortFallback> port_fallback_slot_{core::port::service,
                                                                      port_fallback_};
};

}  // namespace app_lib
