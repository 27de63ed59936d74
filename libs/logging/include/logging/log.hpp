// The leveled logging front-end every part of the system calls.
//
//   TLOG_INFO(Config, "saved {}", path);        // app record: "[Config] saved ..."
//   PLOG_WARN("dravlin::mihomo", "lost {}", x);  // package record, no category tag
//
// A call whose level the filter cannot admit formats nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvane/facade.hpp"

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

using Level = corvane::Level;

inline bool level_passes(Level level) {
    return corvane::facade::level_passes(level);
}

// The full filter decision for a record (target directives included).
bool enabled(Level level, std::string_view target);

// "src/config/pelmar.cpp" -> "app_lib::config::pelmar", "libs/dravlin/src/x.cpp" -> "dravlin::x".
std::string module_path_of(std::string_view file);
// The path from the project's "src/" or "libs/" on, as lines show it.
std::string_view source_path_of(std::string_view file);

// Where a log call sits; built once per call site.
struct Callsite {
    Callsite(const char* file, std::uint32_t line)
        : file(source_path_of(file)), line(line), module_path(module_path_of(file)) {}
    Callsite(const char* file, std::uint32_t line, std::string module)
        : file(source_path_of(file)), line(line), module_path(std::move(module)) {}
    std::string_view file;
    std::uint32_t line;
    std::string module_path;
};

void dispatch(Level level, std::string_view target, const Callsite& site, std::string_view message);

// A named operation; records logged inside it belong to it. No line shows spans.
// Its fields are declared when it opens and filled in while it runs, as values in their
// debug form.
class Span {
  public:
    explicit Span(std::string_view name, std::initializer_list<std::string_view> fields = {});
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    // False, and nothing kept, for a field the span did not declare.
    bool record(std::string_view field, std::string value);
    // The value last recorded; nullopt while unset or undeclared.
    std::optional<std::string_view> field(std::string_view name) const;

  private:
    struct Field {
        std::string_view name;
        std::optional<std::string> value;
    };
    std::string_view previous_;
    std::vector<Field> fields_;
};
// The innermost span of this thread, empty outside any.
std::string_view current_span();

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

#define TW_LOG_AT(level, target, ...)                                                     \
    do {                                                                                  \
        if (::logging::level_passes(level) && ::logging::enabled(level, target)) {        \
            static const ::logging::Callsite tw_log_site_(__FILE__, __LINE__);            \
            ::logging::dispatch(level, target, tw_log_site_, ::fmt::format(__VA_ARGS__)); \
        }                                                                                 \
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
