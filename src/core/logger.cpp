#include "core/logger.hpp"

#include "logging/panic.hpp"
#include "logging/pipeline.hpp"

namespace core::logger {

base::Status startup(const LogSettings& settings, const std::filesystem::path& app_home,
                     const std::filesystem::path& sidecar_log_dir) {
    logging::LoggingConfig config;
    config.level = settings.level;
    config.app_log_dir = app_home / "logs";
    config.sidecar_log_dir = sidecar_log_dir;
    config.max_size = settings.max_size_kib.value_or(128);
    config.max_count = settings.max_count.value_or(8);
    if (auto st = logging::init(config); !st) return st;
    logging::update_paths(config);
    if (auto st = logging::ensure_sidecar_writer(logging::sidecar_file_spec()); !st) return st;
    logging::install_panic_hook();
    return {};
}

base::Status apply_rotation(std::uint64_t max_size_kib, std::uint64_t max_count) {
    return logging::update_rotation(max_size_kib, max_count);
}

base::Status apply_level(logging::Level level) {
    return logging::reload_filter(level);
}

void on_exit() {
    TLOG_INFO(System, "Application exited");
    logging::flush();
}

}  // namespace core::logger
