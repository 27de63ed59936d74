// Minimal front-end until the pipeline exists: records are dropped while the maximum
// level is Off, which it is until set-up raises it.
#include <array>

#include "logging/log.hpp"

namespace logging {

std::atomic<std::uint8_t> g_max_level{0};

std::string_view tag(LogCategory category) {
    static constexpr std::array<std::string_view, 19> tags = {
        "[Cmd]",    "[Core]",   "[Config]",   "[Setup]",  "[System]",      "[SysSignal]",
        "[Service]", "[Hotkey]", "[Window]",   "[Tray]",   "[Timer]",       "[Frontend]",
        "[Backup]", "[File]",   "[Lightweight]", "[Network]", "[ProxMode]", "[Validate]",
        "[Tarnwick]"};
    return tags[static_cast<std::size_t>(category)];
}

bool enabled(Level, std::string_view, const char*) { return false; }

void dispatch(Level, std::string_view, const char*, int, std::string) {}

}  // namespace logging
