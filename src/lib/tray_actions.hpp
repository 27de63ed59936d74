// What the tray's clicks run in the layers above the tray, and the tray host of this desktop.
#pragma once

namespace app_lib::tray_actions {

// Installs the tray's actions and the indicator host, once.
void install();

}  // namespace app_lib::tray_actions
