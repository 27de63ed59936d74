// Global key grabs on the X display (XWayland included); X's own headers stay in the .cpp.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace shell::x11 {

// Grabs the key value with the modifiers (GDK masks) on the root window, whatever the
// Caps Lock and Num Lock states; `on_key` hears presses (true) and releases (false).
// The failure's text when there is no X display or another program holds the keys.
std::optional<std::string> grab_keys(unsigned key, unsigned modifiers,
                                     std::function<void(bool)> on_key);
void release_keys(unsigned key, unsigned modifiers);

}  // namespace shell::x11
