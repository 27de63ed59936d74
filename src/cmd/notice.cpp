#include "cmd/notice.hpp"

#include "config/dns.hpp"
#include "enhance/guarded.hpp"

namespace cmd::notice {

core::manager::SidecarFailureSnapshot get_sidecar_failure(const Context& context) {
    return context.manager.sidecar_failure();
}

std::optional<core::manager::CoreFailure> get_core_startup_error(const Context& context) {
    return context.manager.core_failure();
}

bool take_dns_override_notice(const Context& context) {
    return config::dns::take_dns_override_notice(context.config);
}

std::optional<std::string> take_discarded_keys_notice() {
    return enhance::take_discarded_keys_notice();
}

}  // namespace cmd::notice
