// Glue between the settings and the logging pipeline: the start-up step, the effects of
// a settings change, and the exit path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "logging/log.hpp"

namespace core::logger {

struct LogSettings {
    logging::Level level = logging::Level::Info;
    std::optional<std::uint64_t> max_size_kib;  // unset: 128
    std::optional<std::uint64_t> max_count;     // unset: 8
};

// Sets logging up and, only when every step succeeded, installs the panic hook.
base::Status startup(const LogSettings& settings, const std::filesystem::path& app_home,
                     const std::filesystem::path& sidecar_log_dir);

// New rotation limits for both files. (The service's own writer is told by service mode.)
base::Status apply_rotation(std::uint64_t max_size_kib, std::uint64_t max_count);
base::Status apply_level(logging::Level level);

// Last words of the exit path.
void on_exit();

}  // namespace core::logger
