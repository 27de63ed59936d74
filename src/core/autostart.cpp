#include "core/autostart.hpp"

#include "logging/log.hpp"

namespace core::autostart {

base::Status update_launch(Registration& r, bool enable) {
    if (!enable) {
        if (!r.is_enabled()) return {};
        TLOG_INFO(System, "disabling auto launch");
        return r.disable();
    }
    if (r.is_enabled() && r.runs_this_executable()) return {};
    TLOG_INFO(System, "enabling auto launch");
    return r.enable();
}

}  // namespace core::autostart
