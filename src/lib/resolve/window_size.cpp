#include "lib/resolve/window_size.hpp"

#include "logging/log.hpp"

namespace app_lib::resolve::window {

void restore_window_size(const Sizing& window) {
    const auto outer = window.outer_size ? window.outer_size() : std::nullopt;
    if (!outer) return;
    if (outer->width >= kMinimumOuter.width && outer->height >= kMinimumOuter.height) return;
    if (auto st = window.set_inner_size(kRestoredInner); !st)
        TLOG_ERROR(Window, "[{}] {}", logging::LogCategory::Window, st.error().message());
    if (auto st = window.center(); !st)
        TLOG_ERROR(Window, "[{}] {}", logging::LogCategory::Window, st.error().message());
}

}  // namespace app_lib::resolve::window
