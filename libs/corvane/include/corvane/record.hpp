// What a line format receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvane/level.hpp"

namespace corvane {

struct Record {
    Level level = Level::Info;
    std::string_view target;
    std::string_view text;
    std::string_view module_path;  // empty: absent
    std::string_view file;         // empty: absent
    std::optional<std::uint32_t> line;
};

}  // namespace corvane
