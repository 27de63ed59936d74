// Components of a test's own that the settings effects and the tray are handed: a
// lightweight mode, the tray it shows in, and the effects' components over a manager.
#pragma once

#include "core/lightweight.hpp"
#include "core/tray.hpp"
#include "feat/executor.hpp"
#include "support/neighbours.hpp"

namespace tw_test {

// Lightweight mode of a test's own over its window, with a tray of its own over a recording
// host (no icon: its refreshes do nothing) and recording actions.
class OwnLightweight {
  public:
    explicit OwnLightweight(core::lightweight::Mediator& window)
        : tray(tray_host, tray_actions, mode), mode(window, tray) {}
    RecordingTrayHost tray_host;
    RecordingTrayActions tray_actions;
    core::tray::Tray tray;
    core::lightweight::Lightweight mode;
};

// The effects' components over a manager, with a lightweight mode of their own over a
// stand-in window.
class OwnEffects {
  public:
    explicit OwnEffects(core::manager::CoreManager& manager)
        : components{manager, lightweight.mode, lightweight.tray} {}
    CountingLightweightWindow window;
    OwnLightweight lightweight{window};
    feat::executor::Components components;
};

// A tray of a test's own over its host and actions, and the lightweight mode it shows over a
// stand-in window.
class OwnTray {
  public:
    OwnTray(core::tray::Host& host, core::tray::Actions& actions)
        : tray(host, actions, lightweight), lightweight(window, tray) {}
    CountingLightweightWindow window;
    core::tray::Tray tray;
    core::lightweight::Lightweight lightweight;
};

}  // namespace tw_test
