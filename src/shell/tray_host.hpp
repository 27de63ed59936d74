// The tray on this desktop: an indicator item (StatusNotifierItem) with its menu exported
// over D-Bus, through libayatana-appindicator3. Hosts show the menu on a click of the
// item; the item offers no separate left-click action.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/tray.hpp"

namespace shell::tray {

// Makes a host whose calls run on the main loop of the desktop shell.
std::unique_ptr<core::tray::Host> make_indicator_host();

// A key text of the settings ("CmdOrControl+Shift+P") in the toolkit's form
// ("<Control><Shift>p"); nothing for a text it cannot read.
std::optional<std::string> accelerator_text(std::string_view key);

}  // namespace shell::tray
