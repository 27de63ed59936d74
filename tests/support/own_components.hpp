// Components of a test's own that the settings effects and the tray are handed: a
// lightweight mode and the tray it shows in.
#pragma once

#include "core/lightweight.hpp"
#include "core/tray.hpp"
#include "feat/executor.hpp"
#include "support/neighbours.hpp"
#include "support/recording_opener.hpp"

namespace tw_test {

// Lightweight mode of a test's own over its window, with a tray of its own over a recording
// host (no icon: its refreshes do nothing) and recording actions.
class OwnLightweight {
  public:
    // `manager` runs the core the tray shows.
    OwnLightweight(core::lightweight::Mediator& window, core::manager::CoreManager& manager)
        : tray(tray_host, tray_actions, manager, mode, manager.notice_handle(), opener),
          mode(window, tray) {}
    RecordingTrayHost tray_host;
    RecordingTrayActions tray_actions;
    RecordingOpener opener;
    core::tray::Tray tray;
    core::lightweight::Lightweight mode;
};

// A tray of a test's own over its host and actions, and the lightweight mode it shows over a
// stand-in window.
class OwnTray {
  public:
    OwnTray(core::tray::Host& host, core::tray::Actions& actions,
            core::manager::CoreManager& manager)
        : tray(host, actions, manager, lightweight, manager.notice_handle(), opener),
          lightweight(window, tray) {}
    CountingLightweightWindow window;
    RecordingOpener opener;
    core::tray::Tray tray;
    core::lightweight::Lightweight lightweight;
};

}  // namespace tw_test
