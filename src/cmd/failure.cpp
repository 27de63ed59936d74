#include "cmd/failure.hpp"

#include "core/sysopt/failure.hpp"

namespace cmd {

CommandFailure command_failure_with_code(std::string_view code, std::string detail) {
    return CommandFailure{std::string(code), std::move(detail), std::nullopt};
}

CommandFailure command_failure_with_code(std::string_view code, const base::Error& error) {
    return CommandFailure{std::string(code), error.chained(), std::nullopt};
}

CommandFailure command_failure_with_message(std::string_view code, base::Error error) {
    return CommandFailure{std::string(code), error.message(), std::nullopt};
}

CommandFailure command_failure_with_code_plain(std::string_view code, base::Error error) {
    return command_failure_with_message(code, std::move(error));
}

CommandFailure command_failure_with_detail(std::string_view code, std::string_view detail) {
    return CommandFailure{std::string(code), std::string(detail), std::nullopt};
}

CommandFailure command_failure_plain(const base::Error& error) {
    return CommandFailure{std::nullopt, error.message(), std::nullopt};
}

CommandFailure command_failure_plain(std::string text) {
    return CommandFailure{std::nullopt, std::move(text), std::nullopt};
}

CommandFailure command_failure_from_error(const base::Error& error,
                                          std::optional<std::string_view> fallback) {
    if (const auto* classified = error.find_tag<core::sysopt::SystemProxyFailure>())
        return command_failure_with_code(classified->code(), error);
    if (fallback) return command_failure_with_code(*fallback, error);
    return CommandFailure{std::nullopt, error.chained(), std::nullopt};
}

base::JsonValue command_failure_to_json_value(const CommandFailure& failure) {
    base::JsonValue j = base::JsonValue::object();
    if (failure.code) j["code"] = *failure.code;
    j["detail"] = failure.detail;
    if (failure.operation) j["operation"] = failed_operation_text(*failure.operation);
    return j;
}

}  // namespace cmd
