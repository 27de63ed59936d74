// The table the script interpreter's module hands the program. The interpreter is a large
// library most runs never need, so it lives in a module loaded on the first script run.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "enhance/script.hpp"

namespace enhance::script::engine {

// Raised whenever the table or a type in it changes shape: a module from another build
// is refused rather than called.
inline constexpr std::uint32_t kAbi = 1;
inline constexpr const char* kModuleFile = "tarnwick-script.so";
inline constexpr const char* kEntry = "tarnwick_script_engine";

// What the interpreter gave: the result text before it is read as a mapping.
struct RawOutcome {
    std::expected<std::string, std::string> text;
    ItemLog log;
    StopReason stopped = StopReason::None;
};

struct Api {
    std::uint32_t abi;
    std::uint32_t size;
    // `escaped_name` is already escaped for the evaluation text (escape_profile_name).
    RawOutcome (*run)(std::string_view script, std::string_view config_json,
                      std::string_view escaped_name, const RunControl& control,
                      std::chrono::nanoseconds cpu_budget);
    std::expected<void, std::string> (*check)(std::string_view script, const ScriptLimits& limits);
};

}  // namespace enhance::script::engine
