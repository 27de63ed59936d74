// What the proxy core prints: appended to the core output log file and the newest lines
// kept in memory for the interface.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace logging {

inline constexpr std::size_t kCoreLogCapacity = 100;

struct SidecarLogWriter {
    // Dropped silently while no core output writer exists.
    static void write(Level level, std::string_view text);
};

void push_core_log(std::string text);
void clear_core_logs();
std::vector<std::string> core_logs_snapshot();  // oldest first

// A chunk of the core's standard output or error, as the output loop receives it.
void on_core_output(std::string_view bytes);
// The end of the core process.
void on_core_terminated(std::optional<int> exit_code, std::optional<int> signal);

}  // namespace logging
