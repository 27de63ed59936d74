// The first steps of setup: the working directories of the app home, the first-start
// configuration files, the background log clean-up, and starting the log pipeline.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/pelmar.hpp"
#include "config/prfitem.hpp"
#include "draft/draft.hpp"

namespace config::config {
class Config;
}

namespace app_lib::init {

namespace fs = std::filesystem;

// What these steps reach elsewhere: the settings of the global configuration object, the
// core settings template written to config.yaml, and the log pipeline; the application's
// own, or a test's (the pipeline starts once per process).
class Mediator {
  public:
    virtual ~Mediator() = default;
    virtual boost::asio::awaitable<draft::Draft<config::pelmar::IPelmar>> settings() = 0;
    virtual boost::asio::awaitable<draft::Draft<config::profiles::IProfiles>> profile_list() = 0;
    // The object whose key the files are written under and which hears of an unusable one.
    virtual config::config::Config& configuration() = 0;
    virtual boost::asio::awaitable<base::Status> save_ruruv_template(fs::path path,
                                                                     std::string header) = 0;
    virtual base::Status start_logger(std::uint8_t level, std::uint64_t max_size_kib,
                                      std::uint64_t max_count, const fs::path& app_logs,
                                      const fs::path& sidecar_logs) = 0;
};

// The application's own, over its configuration object.
class ApplicationInit final : public Mediator {
  public:
    explicit ApplicationInit(config::config::Config& config) noexcept : config_(config) {}
    boost::asio::awaitable<draft::Draft<config::pelmar::IPelmar>> settings() override;
    boost::asio::awaitable<draft::Draft<config::profiles::IProfiles>> profile_list() override;
    config::config::Config& configuration() override { return config_; }
    boost::asio::awaitable<base::Status> save_ruruv_template(fs::path path,
                                                             std::string header) override;
    base::Status start_logger(std::uint8_t level, std::uint64_t max_size_kib,
                              std::uint64_t max_count, const fs::path& app_logs,
                              const fs::path& sidecar_logs) override;

  private:
    config::config::Config& config_;
};

boost::asio::awaitable<base::Status> init_config_files(Mediator& mediator);

// Retention in days for the settings value; nothing keeps every dated log.
std::optional<std::int64_t> retention_days(std::optional<std::int32_t> auto_log_clean);
// The retention the settings ask for.
boost::asio::awaitable<std::optional<std::int64_t>> retention_of(Mediator& mediator);
// The retention comes in as a value: the background clean-up holds nothing of its caller's.
boost::asio::awaitable<base::Status> clean_old_logs(std::optional<std::int64_t> retention);
boost::asio::awaitable<base::Status> delete_expired_log(fs::path entry,
                                                        std::int64_t retention_days);
boost::asio::awaitable<base::Status> init_work_dir_and_logger(Mediator& mediator);

}  // namespace app_lib::init

namespace app_lib::init {

// One-time raise of automatic update intervals below a day; the marker file records it.
inline constexpr std::string_view kIntervalMarker = ".update-interval-migrated";
inline constexpr std::uint64_t kMinUpdateInterval = 1440;
boost::asio::awaitable<base::Status> migrate_update_intervals(
    config::config::Config& configuration);

// Runs the settings' start-up script file through its interpreter with the path as the one
// argument, in the script's directory, and waits for it at most `limit`.
inline constexpr std::chrono::seconds kStartupScriptLimit{60};
boost::asio::awaitable<base::Status> init_startup_script(
    config::config::Config& configuration, std::chrono::nanoseconds limit = kStartupScriptLimit);
// The interpreter for a script path by its extension; an error for any other extension.
base::Result<std::string> script_interpreter(std::string_view path);

// Copies the core's data files from the installation when missing or older in the app home.
inline constexpr std::array<std::string_view, 4> kResourceFiles = {"Country.mmdb", "ASN.mmdb",
                                                                   "geoip.dat", "geosite.dat"};
boost::asio::awaitable<base::Status> init_resources();
boost::asio::awaitable<void> copy_resource(fs::path src, fs::path dest, std::string name);

}  // namespace app_lib::init
