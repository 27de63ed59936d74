// What the application does with the desktop shell's run events: ready, exit requests,
// the end of the loop (quit or session end) and the main window's close and focus.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/hotkey.hpp"
#include "core/notify/handle.hpp"
#include "feat/window.hpp"
#include "lib/server.hpp"

namespace core::lightweight {
class Lightweight;
}
namespace shell {
struct RunEvent;
struct WindowEvent;
}  // namespace shell

namespace config::config {
class Config;
}

namespace app_lib::event_handlers {

// How long the loop's end waits for the session-end clean-up.
inline constexpr std::chrono::seconds kSessionCleanupWait{3};

// Whether the committed settings want hotkeys everywhere (absent counts as yes).
boost::asio::awaitable<bool> global_hotkeys_enabled(config::config::Config& configuration);

// What the handler reaches elsewhere: the application's own, or a test's.
class Mediator {
  public:
    virtual ~Mediator() = default;
    // Runs quit to completion, blocking the calling thread.
    virtual void run_quit() = 0;
    // The session-end clean-up; it runs on a thread of its own and may outlive the wait.
    virtual boost::asio::awaitable<feat::window::CleanupOutcome> session_cleanup() = 0;
    // The last words: "Application exited" and the log flush.
    virtual void exited() = 0;
    // Hides the window "main" when there is one.
    virtual void hide_main_window() = 0;
    virtual boost::asio::awaitable<void> register_hotkeys() = 0;
    virtual base::Status unregister_hotkeys() = 0;
    virtual bool in_lightweight_mode() = 0;
};

// The application's own.
class ApplicationHandlers final : public Mediator {
  public:
    ApplicationHandlers(core::lightweight::Lightweight& lightweight,
                        core::hotkey::Hotkeys& hotkeys) noexcept
        : lightweight_(lightweight), hotkeys_(hotkeys) {}
    void run_quit() override;
    boost::asio::awaitable<feat::window::CleanupOutcome> session_cleanup() override;
    void exited() override;
    void hide_main_window() override;
    boost::asio::awaitable<void> register_hotkeys() override;
    base::Status unregister_hotkeys() override;
    bool in_lightweight_mode() override;

  private:
    core::lightweight::Lightweight& lightweight_;
    core::hotkey::Hotkeys& hotkeys_;
};

// The handler of the run events, over what it is given to reach.
class RunEvents {
  public:
    // `server` hears when the application is ready; `notices` holds the exiting flag.
    RunEvents(Mediator& mediator, server::InstanceServer& server,
              core::notify::handle::Handle& notices, config::config::Config& configuration) noexcept
        : mediator_(mediator), server_(server), notices_(notices), config_(configuration) {}
    RunEvents(const RunEvents&) = delete;
    RunEvents& operator=(const RunEvents&) = delete;

    // Main thread only, one event at a time; never fails.
    void handle_run_event(const shell::RunEvent& event);

    // A close request of "main": hidden instead, unless the application is exiting.
    void hide_main_window_on_close(const shell::WindowEvent& event);
    // Hotkeys follow the focus when they are not meant to work everywhere.
    void spawn_hotkey_refresh(bool focused);
    boost::asio::awaitable<void> hotkey_refresh_task(bool focused);

  private:
    void handle_main_window_event(const shell::WindowEvent& event);

    Mediator& mediator_;
    server::InstanceServer& server_;
    core::notify::handle::Handle& notices_;
    config::config::Config& config_;
};

}  // namespace app_lib::event_handlers
