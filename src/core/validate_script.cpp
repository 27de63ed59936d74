#include "core/validate_script.hpp"

#include "enhance/script.hpp"

namespace core::validate {

std::expected<void, std::string> check_script_syntax(std::string script) {
    return enhance::script::check_syntax(script, enhance::script::ScriptLimits{});
}

}  // namespace core::validate
