// Levels of events and of filters: 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "off", "error", ... as directives spell them.
std::string_view level_name(Level level);
// "ERROR", "WARN", ... as the file lines spell them (Off gives "OFF").
std::string_view level_upper(Level level);
// A level name in any mix of case; digits are not accepted.
std::optional<Level> parse_level_name(std::string_view text);
// A level name, or a decimal 0..5 with an optional leading '+'.
std::optional<Level> parse_level(std::string_view text);

// A record passes a filter level when its number is at most the filter's.
constexpr bool passes(Level record, Level filter) {
    return static_cast<std::uint8_t>(record) <= static_cast<std::uint8_t>(filter);
}

}  // namespace corvane
