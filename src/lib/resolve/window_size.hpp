// The size rule for a newly made main window: one smaller than 520 × 520 physical pixels
// (a remembered size from a smaller screen, say) is set to 940 × 700 and centred.
#pragma once

#include <functional>
#include <optional>

#include "base/error.hpp"

namespace app_lib::resolve::window {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

inline constexpr Size kMinimumOuter{520, 520};
inline constexpr Size kRestoredInner{940, 700};

// What the rule asks of the window; the shell's window supplies them.
struct Sizing {
    // Outer size in physical pixels; nothing when the window cannot tell.
    std::function<std::optional<Size>()> outer_size;
    // Inner size in logical pixels (the shell scales by the window's factor).
    std::function<base::Status(Size)> set_inner_size;
    std::function<base::Status()> center;
};

// Failures of the resize or the centring are logged; neither stops the other.
void restore_window_size(const Sizing& window);

}  // namespace app_lib::resolve::window
