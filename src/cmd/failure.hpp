// The error record of a failed command, as the interface receives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "core/notify/failed_operation.hpp"

namespace cmd {

using core::notify::notification::failed_operation_text;
using core::notify::notification::FailedOperation;

struct CommandFailure {
    static constexpr std::string_view kTypeName = "app_lib::cmd::CommandFailure";
    std::optional<std::string> code;
    std::string detail;
    std::optional<FailedOperation> operation;
    bool operator==(const CommandFailure&) const = default;
};

// The caller formats `detail` from its error.
CommandFailure command_failure_with_code(std::string_view code, std::string detail);
// The detail is the error with every cause.
CommandFailure command_failure_with_code(std::string_view code, const base::Error& error);
// The error's own message, without its causes.
CommandFailure command_failure_with_message(std::string_view code, base::Error error);
CommandFailure command_failure_with_code_plain(std::string_view code, base::Error error);
CommandFailure command_failure_with_detail(std::string_view code, std::string_view detail);
// No code; the outermost message only (a text as it is).
CommandFailure command_failure_plain(const base::Error& error);
CommandFailure command_failure_plain(std::string text);

// A classified system-proxy failure carried by the error answers its own code, so the
// interface can match it with the pending failure it already shows; otherwise the
// fallback (or no code). The detail is the whole chain.
CommandFailure command_failure_from_error(const base::Error& error,
                                          std::optional<std::string_view> fallback);

// {"code"?, "detail", "operation"?}; absent members are left out, never null.
base::JsonValue command_failure_to_json_value(const CommandFailure& failure);

}  // namespace cmd
