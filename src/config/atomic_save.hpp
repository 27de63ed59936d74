// Replaces a file whole or not at all: a temporary file beside the target is written,
// flushed, given the target's permissions and renamed over it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace config::detail {

base::Status save_text_atomic(const std::filesystem::path& target, std::string_view text);

}  // namespace config::detail
