// The script check of the configuration validation, run as a blocking-pool task body.
#pragma once

#include <expected>
#include <string>

namespace core::validate {

// The script's top level under the check console, with the limits of a script run: an
// endless top-level loop is stopped. The error is the interpreter's text.
std::expected<void, std::string> check_script_syntax(std::string script);

}  // namespace core::validate
