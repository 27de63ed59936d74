// The global hotkeys' surroundings: the desktop's key grabs as the shortcut facility, and
// the operations and the main window their functions reach.
#pragma once

namespace app_lib::hotkeys {

// Installs both, once.
void install();

}  // namespace app_lib::hotkeys
