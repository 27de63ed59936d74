// The tray on this desktop: our own StatusNotifierItem with its com.canonical.dbusmenu
// menu, served over the session bus through GIO. A left click on the item reaches the
// tray's click handler (Activate); the host draws the menu from the exported tree.
#pragma once

#include <memory>

#include "core/tray.hpp"

namespace shell::tray {

// Makes a host whose bus objects live on the main loop of the desktop shell; its clicks go
// to `tray`.
std::unique_ptr<core::tray::Host> make_indicator_host(core::tray::Tray& tray);

}  // namespace shell::tray
