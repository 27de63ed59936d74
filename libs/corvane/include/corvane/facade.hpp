// The leveled front-end's side of the bridge into the facility: its maximum level and
// where its records go.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "corvane/level.hpp"

namespace corvane::facade {

// Off until set-up; then the most verbose level the filter can admit, so a call the
// filter would refuse everywhere costs one relaxed load.
extern std::atomic<std::uint8_t> max_level;

struct LogRecord {
    Level level;
    std::string_view target;
    std::string_view message;
    std::string_view module_path;
    std::string_view file;
    std::uint32_t line;
};

inline bool level_passes(Level level) {
    return static_cast<std::uint8_t>(level) <= max_level.load(std::memory_order_relaxed);
}
bool enabled(Level level, std::string_view target);
void log(const LogRecord& record);

}  // namespace corvane::facade
