// Global shortcuts through the desktop's portal (org.freedesktop.portal.GlobalShortcuts on
// the session bus), for sessions where no program may grab keys itself (Wayland). GIO's
// D-Bus stays in the .cpp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace platform::portal {

struct Shortcut {
    std::string id;
    std::string description;
    // The shortcuts format of the portal: "CTRL+SHIFT+d", "LOGO+space".
    std::string trigger;
};

// True in a Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE says so).
bool wayland_session();

// Gives up the portal calls of the sessions opened with it, those in flight and those still
// to come: each fails at once. For the application's end, from any thread.
class Stop {
  public:
    Stop();
    ~Stop();
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;
    void now();
    bool stopped() const;

    struct Impl;
    Impl& impl() const { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// One portal session. Its D-Bus traffic runs on a thread of its own, where `on_event` hears
// each activation (pressed) and deactivation (released) by shortcut id. Calls block their
// caller until the portal answers (binding may wait for the user to agree): keep them off
// the main thread.
class GlobalShortcuts {
  public:
    using Handler = std::function<void(const std::string& id, bool pressed)>;
    struct Options {
        // How long a request waits for the portal's answer.
        std::chrono::milliseconds answer_wait{std::chrono::minutes(2)};
        // None: the session's calls are never given up.
        std::shared_ptr<Stop> stop;
    };

    // Fails when there is no session bus, the portal does not offer GlobalShortcuts, or it
    // refuses the session.
    static base::Result<std::unique_ptr<GlobalShortcuts>> open(Handler on_event, Options options);
    static base::Result<std::unique_ptr<GlobalShortcuts>> open(Handler on_event) {
        return open(std::move(on_event), Options{});
    }
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Binds this whole set to the session (the portal's shortcuts are a set, not single
    // grabs). The ids of the shortcuts the portal then holds.
    base::Result<std::vector<std::string>> bind(const std::vector<Shortcut>& shortcuts);

    struct State;

  private:
    explicit GlobalShortcuts(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::portal
