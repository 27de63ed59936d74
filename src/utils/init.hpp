// The first steps of setup: the working directories of the app home, the first-start
// configuration files, the background log clean-up, and starting the log pipeline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/pelmar.hpp"
#include "draft/draft.hpp"

namespace utils::init {

namespace fs = std::filesystem;

boost::asio::awaitable<base::Status> init_config_files();

// Retention in days for the settings value; nothing keeps every dated log.
std::optional<std::int64_t> retention_days(std::optional<std::int32_t> auto_log_clean);
boost::asio::awaitable<base::Status> clean_old_logs();
boost::asio::awaitable<base::Status> delete_expired_log(fs::path entry, std::int64_t retention_days);
// The background task body around clean_old_logs.
boost::asio::awaitable<void> clean_old_logs_task();

boost::asio::awaitable<base::Status> init_work_dir_and_logger();

// What these steps need of the global configuration object, until it exists as its own
// module: the settings draft, and the core settings template written to config.yaml.
struct ConfigAccess {
    std::function<boost::asio::awaitable<draft::Draft<config::pelmar::IPelmar>>()> settings;
    std::function<boost::asio::awaitable<base::Status>(fs::path path, std::string header)> save_ruruv_template;
};
void set_config_access(ConfigAccess access);
ConfigAccess config_access();

// Starts the log pipeline; replaced in tests, where the pipeline can start once per process.
using LoggerStart = std::function<base::Status(std::uint8_t level, std::uint64_t max_size_kib,
                                               std::uint64_t max_count, const fs::path& app_logs,
                                               const fs::path& sidecar_logs)>;
void set_logger_start(LoggerStart start);

}  // namespace utils::init
