// The level filter: directives from the environment, the built-in quieting directives,
// strict parsing, evaluation and in-place reload.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "corvane/level.hpp"
#include "corvane/text.hpp"

namespace corvane {

inline constexpr const char* kFilterEnvVar = "TARNWICK_LOG";

// Libraries whose chatter is silenced; none of them, nor the core-API plugin, can be
// raised through the environment.
inline constexpr std::string_view kWebViewTarget = "webkit";
inline constexpr std::string_view kWsAsyncTarget = "ws_async";
inline constexpr std::string_view kWsProtocolTarget = "ws_protocol";
inline constexpr std::string_view kShellTarget = "shell";
inline constexpr std::string_view kPluginTarget = "dravlin";

struct DirectiveOverride {
    ShortText target;
    std::variant<Level, std::string> level;  // a parsed level, or the text as given
};
using Overrides = std::vector<DirectiveOverride>;

Overrides parse_env_directives(std::string_view value);

class Filter {
  public:
    // Strict: the first directive that cannot be parsed refuses the whole text.
    static base::Result<Filter> parse(std::string_view directives);

    bool enabled(Level level, std::string_view target) const;
    // The most verbose level any directive lets through.
    Level max_level() const { return max_; }
    const std::string& text() const { return text_; }

  private:
    struct Directive {
        std::string target;
        Level level;
    };
    std::vector<Directive> directives_;  // longest target first
    Level fallback_ = Level::Off;
    Level max_ = Level::Off;
    std::string text_;
};

std::string default_directive_text(Level level, const Overrides& overrides);
base::Result<Filter> default_directives(Level level, const Overrides& overrides);
// Never fails: invalid overrides are reported on standard error and all of them dropped.
Filter build_filter(Level level, const Overrides& overrides);

// The replaceable filter the subscriber owns.
struct FilterHolder {
    explicit FilterHolder(Filter f) : filter(std::move(f)) {}
    mutable std::shared_mutex mu;
    Filter filter;
    // Called after a replacement, with the new filter's maximum level.
    void (*on_replace)(Level max) = nullptr;

    bool enabled(Level level, std::string_view target) const {
        std::shared_lock lock(mu);
        return filter.enabled(level, target);
    }
};

struct FilterHandle {
    std::weak_ptr<FilterHolder> holder;
    std::shared_ptr<const Overrides> overrides;
};

base::Status reload_filter(const FilterHandle& handle, Level level);

}  // namespace corvane
