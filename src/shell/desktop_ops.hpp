// Two desktop operations the commands reach through the application: the clipboard and
// the main window's developer tools. Both run on the main thread; callers on other
// threads wait for the outcome.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "shell/app.hpp"

namespace shell {

// Replaces the clipboard's text; fails without a display.
base::Status write_clipboard_text(App& app, const std::string& text);
// Opens the labelled window's web inspector, or closes it when open. No such window is
// no failure; a window without a web view (headless) is.
base::Status toggle_devtools(App& app, const std::string& label);
// The desktop's light or dark preference (GNOME's `color-scheme`): true for light, false
// for dark, nothing when the desktop does not say.
std::optional<bool> system_uses_light_theme();

}  // namespace shell
