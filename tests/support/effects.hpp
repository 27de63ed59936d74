// The components of a settings change's effects, each a test's own.
#pragma once

#include "core/auto_backup.hpp"
#include "core/hotkey.hpp"
#include "core/manager/record.hpp"
#include "core/notify/desktop.hpp"
#include "core/updater.hpp"
#include "feat/backup.hpp"
#include "feat/executor.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/own_config.hpp"

namespace tw_test {

// A test's own components of a settings change's effects, beside its core manager and the
// test's configuration object: a lightweight mode over a stand-in window with its tray,
// automatic backups over the real archiver, an updater over no desktop, hotkeys over a
// recording facility whose notifications go nowhere, and no start-up registration.
class TestEffects {
  public:
    feat::executor::Components over(core::manager::CoreManager& manager) {
        return over(manager, updater.updater);
    }
    // With the test's own updater in place of this one's.
    feat::executor::Components over(core::manager::CoreManager& manager,
                                    core::updater::Updater& own) {
        // The tray shows the core of the first manager handed.
        if (!lightweight_) lightweight_.emplace(window_, manager);
        return {manager, own_config(), lightweight_->mode, lightweight_->tray, auto_backups,
                own,     hotkeys,      *autostart};
    }

    core::auto_backup::AutoBackups auto_backups{archiver(), test_runtime()};
    NoDesktopHost no_desktop;
    NetworkUpdater updater{no_desktop};
    RecordingHotkeyFacility hotkey_facility;
    TestHotkeySurroundings hotkey_surroundings;
    struct Unseen final : core::notify::desktop::Notifier {
        base::Status show(const std::string&, const std::string&) override { return {}; }
    } unseen;
    core::notify::desktop::Desktop desktop{unseen};
    core::hotkey::Hotkeys hotkeys{hotkey_facility, hotkey_surroundings, desktop, own_config(),
                                  test_runtime()};
    // The start-up registration the components built afterwards carry: none, unless a test
    // points it at its own.
    NoRegistration no_autostart;
    core::autostart::Registration* autostart = &no_autostart;

  private:
    CountingLightweightWindow window_;
    std::optional<OwnLightweight> lightweight_;
    // Process-long: a detached backup may end after the test's components.
    static feat::backup::LocalArchiver& archiver() {
        static feat::backup::LocalArchiver shared;
        return shared;
    }
};

}  // namespace tw_test
