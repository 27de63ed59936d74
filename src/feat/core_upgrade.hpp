// Replacing the managed core executable with the newest release of its channel, as one
// guarded transaction: the release lookup and download, the package's checks, a staged and
// probed executable beside the managed one, the publish by rename, the restart, and the
// way back to the previous executable when the new one is not accepted.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.hpp"
#include "base/error.hpp"
#include "core/manager/record.hpp"
#include "platform/process_sidecar.hpp"
#include "utils/network.hpp"

namespace feat::core_upgrade {

namespace fs = std::filesystem;

struct CoreUpgradeReport {
    static constexpr std::string_view kTypeName = "app_lib::feat::core_upgrade::CoreUpgradeReport";
    // False when the managed core was already at the latest version.
    bool upgraded = false;
    bool operator==(const CoreUpgradeReport&) const = default;
};

// Where the core project publishes its releases, and what this platform downloads.
struct ReleaseSettings {
    std::string base = "https://github.com/MetaCubeX/mihomo";
    std::string asset_stem = "mihomo-linux-amd64-v2";
    std::string extension = "gz";
    // The release's list of "<sha256>  <asset>" lines, in the release directory.
    std::string checksum_file = "checksums.txt";
    std::uint64_t package_limit = 67'108'864;
    // The unpacked executable may be this much larger.
    std::uint64_t executable_limit = 268'435'456;
};
inline constexpr std::uint64_t kVersionTimeoutSeconds = 20;
inline constexpr std::uint64_t kPackageTimeoutSeconds = 300;
inline constexpr std::uint64_t kChecksumListLimit = 1'048'576;
inline constexpr std::size_t kMaxVersionLength = 64;
// How long a core's "-v" may take before it counts as not runnable.
inline constexpr std::chrono::seconds kProbeLimit{10};
inline constexpr std::string_view kAlphaRelease = "Prerelease-Alpha";

using Route = utils::network::ProxyChoice;
// "None", "Localhost", "System".
std::string_view route_name(Route route);

// ---- release lookup and download ----

bool is_usable_version(std::string_view text);
std::string version_file_url(const ReleaseSettings& release, bool alpha);
std::string core_package_url(const ReleaseSettings& release, bool alpha, std::string_view version);
std::string checksum_list_url(const ReleaseSettings& release, bool alpha, std::string_view version);

// The newest version of the channel and the route that delivered it; the routes are
// tried one after the other: the core's own proxy, the system proxy, direct.
boost::asio::awaitable<base::Result<std::pair<std::string, Route>>> resolve_latest_version(
    const ReleaseSettings& release, bool alpha);
// The package bytes over https, within the size limit.
boost::asio::awaitable<base::Result<std::string>> download_core_package(
    const ReleaseSettings& release, std::string url, Route route);
// Checks the package against the release's checksum list when the release publishes one
// (a 404 means it does not); a list without the package's entry refuses it.
boost::asio::awaitable<base::Status> verify_core_package(const ReleaseSettings& release, bool alpha,
                                                         std::string version,
                                                         std::string_view package, Route route);
// The check against a list already read.
base::Status check_sha256_entry(std::string_view list, std::string_view asset,
                                std::string_view package);

// ---- staging and the version probe ----

// The managed core: the core name in `dir`, the directory of the core executables.
base::Result<fs::path> core_exe_path(const platform::sidecar::SearchDir& dir,
                                     std::string_view core_name);
// The third word of the executable's "-v" output, within kProbeLimit on the clock seam.
boost::asio::awaitable<base::Result<std::string>> probe_core_version(fs::path exe);
// The word as the probe takes it from an output (pure).
base::Result<std::string> version_from_output(const fs::path& exe, std::string_view output);

// Owns a staging file: releasing it deletes the file (a missing one silently).
class StagedCore {
  public:
    // Owns nothing.
    StagedCore() = default;
    explicit StagedCore(fs::path path) : path_(std::move(path)) {}
    StagedCore(StagedCore&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    StagedCore& operator=(StagedCore&&) = delete;
    StagedCore(const StagedCore&) = delete;
    StagedCore& operator=(const StagedCore&) = delete;
    ~StagedCore();
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Writes the package's one executable into the open file.
base::Status extract_core(const ReleaseSettings& release, std::string_view package, int fd);
// A verified executable beside the managed core: extracted, flushed, made executable and
// probed to report `expected`. No staging file remains after an error.
boost::asio::awaitable<base::Result<StagedCore>> unpack_core_package(const ReleaseSettings& release,
                                                                     fs::path managed,
                                                                     std::string package,
                                                                     std::string expected);
// Puts the staged executable at the managed path (moving the old one aside to ".old"
// when it cannot be replaced directly).
base::Status publish_staged_core(StagedCore staged, const fs::path& managed);
fs::path moved_aside_path(const fs::path& managed);
fs::path rollback_path(const fs::path& managed);

// ---- the upgrade ----

// What the upgrade asks of the service when the service runs the core.
class ServiceInstaller {
  public:
    virtual ~ServiceInstaller() = default;
    virtual boost::asio::awaitable<base::Status> install_service_blocking(fs::path core) = 0;
};
// The service's own installer, on the blocking pool.
class ServiceActions final : public ServiceInstaller {
  public:
    boost::asio::awaitable<base::Status> install_service_blocking(fs::path core) override;
};

// The upgrade of the managed core, one at a time, from the releases `release` names.
class CoreUpgrade {
  public:
    CoreUpgrade(core::manager::CoreManager& manager, ServiceInstaller& installer,
                ReleaseSettings release = {});
    CoreUpgrade(const CoreUpgrade&) = delete;
    CoreUpgrade& operator=(const CoreUpgrade&) = delete;

    boost::asio::awaitable<base::Result<CoreUpgradeReport>> upgrade(bool force);
    const ReleaseSettings& release() const { return release_; }

  private:
    core::manager::CoreManager& manager_;
    ServiceInstaller& installer_;
    const ReleaseSettings release_;
    base::AsyncMutex lock_;
};

}  // namespace feat::core_upgrade
