// The error record of a failed command, as the interface receives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cmd {

enum class FailedOperation { SystemProxyEnable, SystemProxyDisable, SystemProxyRestore, SystemProxyGuard };

struct CommandFailure {
    std::optional<std::string> code;
    std::string detail;
    std::optional<FailedOperation> operation;
    bool operator==(const CommandFailure&) const = default;
};

// The caller formats `detail` from its error.
CommandFailure command_failure_with_code(std::string_view code, std::string detail);
// The error's own message, without its causes.
CommandFailure command_failure_with_message(std::string_view code, base::Error error);
CommandFailure command_failure_with_detail(std::string_view code, std::string_view detail);

// {"code"?, "detail", "operation"?}
std::string command_failure_to_json(const CommandFailure& failure);

}  // namespace cmd
