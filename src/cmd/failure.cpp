#include "cmd/failure.hpp"

#include <nlohmann/json.hpp>

namespace cmd {

CommandFailure command_failure_with_code(std::string_view code, std::string detail) {
    return CommandFailure{std::string(code), std::move(detail), std::nullopt};
}

CommandFailure command_failure_with_message(std::string_view code, base::Error error) {
    return CommandFailure{std::string(code), error.message(), std::nullopt};
}

CommandFailure command_failure_with_detail(std::string_view code, std::string_view detail) {
    return CommandFailure{std::string(code), std::string(detail), std::nullopt};
}

std::string command_failure_to_json(const CommandFailure& failure) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (failure.code) j["code"] = *failure.code;
    j["detail"] = failure.detail;
    if (failure.operation) {
        static constexpr const char* names[] = {"systemProxyEnable", "systemProxyDisable", "systemProxyRestore",
                                                "systemProxyGuard"};
        j["operation"] = names[static_cast<int>(*failure.operation)];
    }
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace cmd
