// The leveled logging front-end every part of the system calls.
//
//   TLOG_INFO(Config, "saved {}", path);        // app record: "[Config] saved ..."
//   PLOG_WARN("dravlin::mihomo", "lost {}", x);  // package record, no category tag
//
// A call whose level is above the current maximum formats nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace logging {

enum class LogCategory : std::uint8_t {
    Cmd,
    Core,
    Config,
    Setup,
    System,
    SysSignal,
    Service,
    Hotkey,
    Window,
    Tray,
    Timer,
    Frontend,
    Backup,
    File,
    Lightweight,
    Network,
    ProxMode,
    Validate,
    Tarnwick,
};

std::string_view tag(LogCategory category);

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The front-end's maximum level: Off until the pipeline is set up.
extern std::atomic<std::uint8_t> g_max_level;

inline bool level_passes(Level level) {
    return static_cast<std::uint8_t>(level) <= g_max_level.load(std::memory_order_relaxed);
}

// The full filter decision for a record (target directives included).
bool enabled(Level level, std::string_view target, const char* file);

// Hands a finished record to the pipeline. `file` and `line` locate the call; the module
// path is derived from the file.
void dispatch(Level level, std::string_view target, const char* file, int line,
              std::string message);

}  // namespace logging

template <>
struct fmt::formatter<logging::LogCategory> {
    // Width, fill and alignment are accepted and ignored: the tag is never padded.
    constexpr auto parse(format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    template <class FormatContext>
    auto format(logging::LogCategory c, FormatContext& ctx) const {
        auto t = logging::tag(c);
        return std::copy(t.begin(), t.end(), ctx.out());
    }
};

#define TW_LOG_AT(level, target, ...)                                                   \
    do {                                                                                \
        if (::logging::level_passes(level) && ::logging::enabled(level, target, __FILE__)) \
            ::logging::dispatch(level, target, __FILE__, __LINE__,                      \
                                ::fmt::format(__VA_ARGS__));                            \
    } while (0)

// Application records: target "app", message "[Tag] text".
#define TW_LOG_CAT(level, cat, fmtstr, ...) \
    TW_LOG_AT(level, "app", "{} " fmtstr, ::logging::LogCategory::cat __VA_OPT__(, ) __VA_ARGS__)

#define TLOG_ERROR(cat, fmtstr, ...) \
    TW_LOG_CAT(::logging::Level::Error, cat, fmtstr __VA_OPT__(, ) __VA_ARGS__)
#define TLOG_WARN(cat, fmtstr, ...) \
    TW_LOG_CAT(::logging::Level::Warn, cat, fmtstr __VA_OPT__(, ) __VA_ARGS__)
#define TLOG_INFO(cat, fmtstr, ...) \
    TW_LOG_CAT(::logging::Level::Info, cat, fmtstr __VA_OPT__(, ) __VA_ARGS__)
#define TLOG_DEBUG(cat, fmtstr, ...) \
    TW_LOG_CAT(::logging::Level::Debug, cat, fmtstr __VA_OPT__(, ) __VA_ARGS__)

// Package records: no category tag, the package's module path as target.
#define PLOG_ERROR(target, ...) TW_LOG_AT(::logging::Level::Error, target, __VA_ARGS__)
#define PLOG_WARN(target, ...) TW_LOG_AT(::logging::Level::Warn, target, __VA_ARGS__)
#define PLOG_INFO(target, ...) TW_LOG_AT(::logging::Level::Info, target, __VA_ARGS__)
#define PLOG_DEBUG(target, ...) TW_LOG_AT(::logging::Level::Debug, target, __VA_ARGS__)
