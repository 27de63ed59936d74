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
    // `manager` runs the core the tray shows.
    OwnLightweight(core::lightweight::Mediator& window, core::manager::CoreManager& manager)
        : tray(tray_host, tray_actions, manager, mode), mode(window, tray) {}
    RecordingTrayHost tray_host;
    RecordingTrayActions tray_actions;
    core::tray::Tray tray;
    core::lightweight::Lightweight mode;
};

// The effects' components over a manager and a configuration object, with a lightweight
// mode of their own over a stand-in window.
class OwnEffects {
  public:
    OwnEffects(core::manager::CoreManager& manager, ::config::config::Config& config)
        : lightweight{window, manager},
          components{manager, config, lightweight.mode, lightweight.tray} {}
    CountingLightweightWindow window;
    OwnLightweight lightweight;
    feat::executor::Components components;
};

// A tray of a test's own over its host and actions, and the lightweight mode it shows over a
// stand-in window.
class OwnTray {
  public:
    OwnTray(core::tray::Host& host, core::tray::Actions& actions,
            core::manager::CoreManager& manager)
        : tray(host, actions, manager, lightweight), lightweight(window, tray) {}
    CountingLightweightWindow window;
    core::tray::Tray tray;
    core::lightweight::Lightweight lightweight;
};

}  // namespace tw_test
