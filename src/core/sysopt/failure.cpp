#include "core/sysopt/failure.hpp"

#include <array>

namespace core::sysopt {

namespace {
constexpr std::array<std::string_view, 6> kCodes = {
    "ZUZUDODU_PRIVILEGE_REQUIRED",
    "ZUZUDODU_DIRECT_FALLBACK",
    "ZUZUDODU_SIDECAR_WHILE_SERVICE_READY",
    "ZUZUDODU_GUARD_STOPPED",
    "ZUZUDODU_CORE_NOT_READY",
    "ZUZUDODU_SYSTEM_CALL_FAILED",
};
}  // namespace

std::string SystemProxyFailure::message() const {
    switch (kind) {
        case Kind::PrivilegeRequired:
            return "system proxy write requires elevated privileges";
        case Kind::DirectFallback:
            return "system proxy failed and fell back to direct: " + text;
        case Kind::SidecarWhileServiceReady:
            return "system proxy write was refused locally while the service was ready";
        case Kind::GuardStopped:
            return "system proxy guard stopped after repeated failures: " + text;
        case Kind::CoreNotReady:
            return "the core is not ready, so the system proxy was not enabled";
        case Kind::SystemCallFailed:
            return "the desktop's proxy settings could not be written";
    }
    return {};
}

std::string_view SystemProxyFailure::code() const {
    return kCodes.at(static_cast<std::size_t>(kind));
}

base::Error SystemProxyFailure::wrap(base::Error cause) const {
    return base::Error(message(), std::move(cause)).with_tag(*this);
}

base::Error PartialProxyWrite::mark(base::Error error) {
    return base::Error(std::string(kText), std::move(error)).with_tag(PartialProxyWrite{});
}

}  // namespace core::sysopt
