// The classification the system-proxy layer puts around the errors it raises, so a command
// can answer the same stable code the pending-failure table files the failure under.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace core::sysopt {

struct SystemProxyFailure {
    // The order is the order of the codes; both tables index by it.
    enum class Kind {
        PrivilegeRequired,
        DirectFallback,
        SidecarWhileServiceReady,
        GuardStopped,
        CoreNotReady,
        SystemCallFailed,
    };
    Kind kind = Kind::SystemCallFailed;
    std::string text;  // DirectFallback and GuardStopped only

    std::string message() const;
    std::string_view code() const;

    // The classification as a new outer link of `cause`.
    base::Error wrap(base::Error cause) const;
};

// The mark of a system proxy setting that may have been left half written; turning it off
// was attempted.
struct PartialProxyWrite {
    static constexpr std::string_view kText =
        "the system proxy was left partly applied; turning it off was attempted";
    static base::Error mark(base::Error error);
};

}  // namespace core::sysopt
