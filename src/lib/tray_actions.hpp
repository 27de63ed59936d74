// What the tray's clicks run in the layers above the tray, and the tray host of this desktop.
#pragma once

namespace core::tray {
class Actions;
}

namespace app_lib::tray_actions {

// What the tray's clicks run in this application (tests drive the menu through it).
core::tray::Actions& application_actions();

// Installs the tray's actions and the indicator host, once.
void install();

}  // namespace app_lib::tray_actions
