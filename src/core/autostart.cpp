#include "core/autostart.hpp"

#include "logging/log.hpp"

namespace core::autostart {

constinit base::Seam<Registration> registration{"core::autostart::registration"};

base::Status update_launch(bool enable) {
    auto& r = registration.get();
    if (r.is_enabled() == enable) return {};
    TLOG_INFO(Setup, "{} auto launch", enable ? "enabling" : "disabling");
    return enable ? r.enable() : r.disable();
}

}  // namespace core::autostart
