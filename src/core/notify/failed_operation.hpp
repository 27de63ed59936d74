// The operation a system-proxy failure is filed under; shared by the pending-failure
// table and the command failures the interface receives.
#pragma once

#include <string_view>

namespace core::notify::notification {

enum class FailedOperation {
    SystemProxyEnable,
    SystemProxyDisable,
    SystemProxyRestore,
    SystemProxyGuard
};
std::string_view failed_operation_text(FailedOperation op);

}  // namespace core::notify::notification
