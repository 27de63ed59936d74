// Global key grabs on the X display (XWayland included); X's own headers stay in the .cpp.
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace shell::x11 {

// Grabs the key value with the modifiers (GDK masks) on the root window, whatever the
// Caps Lock and Num Lock states; `on_key` hears presses (true) and releases (false).
// The failure's text when there is no X display or another program holds the keys.
std::optional<std::string> grab_keys(unsigned key, unsigned modifiers,
                                     std::function<void(bool)> on_key);
void release_keys(unsigned key, unsigned modifiers);

// Which grab a key event of the display belongs to. A press matches a grab by its key code
// and the modifiers held; its release by the key code alone, as the modifiers may already be
// up by then. Key codes and X modifier masks; the lock keys do not count.
class KeyGrabs {
  public:
    using Handler = std::function<void(bool)>;
    void add(unsigned code, unsigned modifiers, Handler on_key);
    // False when no such grab was there.
    bool remove(unsigned code, unsigned modifiers);
    // The handler the event goes to (its argument: pressed), or none.
    Handler match(bool press, unsigned code, unsigned state);

  private:
    std::map<std::pair<unsigned, unsigned>, Handler> by_code_;  // (code, modifiers)
    std::map<unsigned, unsigned> down_;                         // code -> modifiers of its press
};

}  // namespace shell::x11
