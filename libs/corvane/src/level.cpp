#include "corvane/level.hpp"

#include <array>
#include <cctype>

#include "base/text.hpp"

namespace corvane {

namespace {
constexpr std::array<std::string_view, 6> kNames = {"off",  "error", "warn",
                                                    "info", "debug", "trace"};
constexpr std::array<std::string_view, 6> kUpper = {"OFF",  "ERROR", "WARN",
                                                    "INFO", "DEBUG", "TRACE"};
}  // namespace

std::string_view level_name(Level level) {
    return kNames[static_cast<std::size_t>(level) % 6];
}
std::string_view level_upper(Level level) {
    return kUpper[static_cast<std::size_t>(level) % 6];
}

std::optional<Level> parse_level_name(std::string_view text) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (base::text::iequals_ascii(text, kNames[i])) return static_cast<Level>(i);
    return std::nullopt;
}

std::optional<Level> parse_level(std::string_view text) {
    if (auto l = parse_level_name(text)) return l;
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 5) return std::nullopt;
    }
    return static_cast<Level>(value);
}

}  // namespace corvane
