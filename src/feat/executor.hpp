// The one transaction through which a settings patch or a core-settings patch becomes
// effective: patch the draft, run the patch's effects in their fixed order, save the
// changed file and commit; on failure drop the drafts and put the configuration files
// back byte for byte.
#pragma once

#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.hpp"
#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/pelmar.hpp"
#include "core/auto_backup.hpp"
#include "core/autostart.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/manager/record.hpp"
#include "core/tray.hpp"
#include "core/updater.hpp"
#include "feat/effects.hpp"

namespace config::config {
class Config;
}

namespace feat::executor {

struct SettingsTarget {
    ::config::pelmar::IPelmar patch;
    bool save_file = true;
};
struct CoreSettingsTarget {
    base::YamlMapping patch;
};
using UpdateTarget = std::variant<SettingsTarget, CoreSettingsTarget>;

// What a change's effects act on, handed down by whoever starts the change. Held by
// reference: the owner outlives every change it starts.
struct Components {
    core::manager::CoreManager& manager;
    ::config::config::Config& config;
    core::lightweight::Lightweight& lightweight;
    core::tray::Tray& tray;
    core::auto_backup::AutoBackups& auto_backups;
    core::updater::Updater& updater;
    core::hotkey::Hotkeys& hotkeys;
    core::autostart::Registration& autostart;
};

// `lock` proves the caller holds the configuration-change lock for the whole run.
boost::asio::awaitable<base::Status> run_config_update(Components components, UpdateTarget target,
                                                       const base::AsyncMutex::Guard& lock,
                                                       effects::EffectSet effects);

// Runs one effect with the settings patch that caused it (an empty record for a
// core-settings patch).
boost::asio::awaitable<base::Status> execute_effects(Components components,
                                                     effects::ConfigEffect effect,
                                                     const ::config::pelmar::IPelmar& patch,
                                                     core::manager::ConfigUpdateGuard& guard);

}  // namespace feat::executor
