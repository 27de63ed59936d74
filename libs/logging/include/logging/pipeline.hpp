// The one logging pipeline of the process: set up once from the settings, reconfigured
// when they change, flushed on the way out.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"
#include "corvane/rolling.hpp"
#include "corvane/subscriber.hpp"
#include "logging/log.hpp"

namespace logging {

struct LoggingConfig {
    Level level = Level::Info;
    std::filesystem::path app_log_dir;      // app home / "logs"
    std::filesystem::path sidecar_log_dir;  // app home / "logs" / "sidecar"
    std::uint64_t max_size = 128;           // KiB
    std::uint64_t max_count = 8;
};

base::Status init(const LoggingConfig& config, corvane::InitOptions options = {});
// Directories: first call wins. Limits: every call.
void update_paths(const LoggingConfig& config);
corvane::FileWriterSettings app_file_spec();
corvane::FileWriterSettings sidecar_file_spec();
base::Status ensure_sidecar_writer(corvane::FileWriterSettings settings);
// The limits are stored even when the step after fails.
base::Status update_rotation(std::uint64_t max_size_kib, std::uint64_t max_count);
base::Status reload_filter(Level level);
// Pushes what both log files buffer to disk; errors are ignored.
void flush();
bool initialised();

}  // namespace logging
