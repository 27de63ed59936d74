// The updater's desktop side: the start-up install dialog and the update splash window,
// and the updater's settings from the embedded application record.
#pragma once

#include "base/error.hpp"
#include "shell/manifest.hpp"

namespace app_lib::updater_host {

// Endpoints and key of the record's "updater" settings.
base::Status configure_updater(const shell::manifest::AppConfig& config);
// Installs the dialog and splash of the running application.
void install();

}  // namespace app_lib::updater_host
