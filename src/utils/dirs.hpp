// Every place the application keeps on disk gets its name here; other code asks for these
// paths instead of spelling the names. Paths are resolved afresh on each call.
//
// App home: $XDG_DATA_HOME (default ~/.local/share) joined with the application identifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/seam.hpp"

namespace utils::dirs {

namespace fs = std::filesystem;

// The application identifier; the embedded application configuration declares the same.
inline constexpr std::string_view kAppIdentifier = "org.tarnwick.desktop.tarnwickproxymanager";
// Local backup directory, and the collection name on a WebDAV server.
inline constexpr std::string_view kBackupDirName = "tarnwick-backup";
inline constexpr std::string_view kEncryptionKeyFile = ".encryption_key";
inline constexpr std::string_view kServiceExecutable = "tarnwick-service";

// Where the per-user data folder and the installation lie.
class Places {
  public:
    virtual ~Places() = default;
    virtual base::Result<fs::path> data_home() = 0;
    // The directory holding the installation's "resources".
    virtual base::Result<fs::path> install_dir() = 0;
};
// What the system says: $XDG_DATA_HOME, else ~/.local/share of $HOME or of the user's
// account; the directory of the running executable.
class SystemPlaces final : public Places {
  public:
    base::Result<fs::path> data_home() override;
    base::Result<fs::path> install_dir() override;
};
// One slot, the system's built in: every path of the app home and of the resources is a
// free function read in every layer.
extern base::Seam<Places> places;

base::Result<fs::path> app_home_dir();
base::Result<fs::path> ruruv_path();
base::Result<fs::path> pelmar_path();
base::Result<fs::path> profiles_path();
base::Result<fs::path> app_profiles_dir();
base::Result<fs::path> app_logs_dir();
base::Result<fs::path> app_latest_log();
base::Result<fs::path> app_icons_dir();
// These two create the directory when missing; a failure to create is not reported.
base::Result<fs::path> service_log_dir();
base::Result<fs::path> sidecar_log_dir();
// The log of the running core: the service's when the core runs through the service.
base::Result<fs::path> core_latest_log();
// Created when missing; a failure to create is returned.
base::Result<fs::path> backup_dir();

// What the core log's path needs of the core manager: whether the core runs through the
// service now (the sidecar and "not running" both read the sidecar log).
class CoreRunMode {
  public:
    virtual ~CoreRunMode() = default;
    virtual bool through_service() const = 0;
};
extern base::Seam<CoreRunMode> core_run_mode;

// The "resources" directory of the installation.
base::Result<fs::path> app_resources_dir();
base::Result<fs::path> service_path();

// The controller socket of a sidecar core: same for every start by one user, different
// between users.
base::Result<fs::path> sidecar_ipc_path();
// Where the core's socket and the core lock lie when the session has no runtime directory:
// "run" in the app home, which only this user can create.
base::Result<fs::path> private_run_dir();
// The pipe name for a user's scope text (64 hex digits).
std::string sidecar_pipe_name(std::string_view scope);
// The scope text of a user identity: SHA-256 hex of the identity text.
std::string scope_id(std::string_view identity);

// A view of the path's text, or "failed to get path from {}" when it is not valid UTF-8.
base::Result<std::string_view> path_to_str(const fs::path& path);
// The path for messages: invalid UTF-8 replaced.
std::string display(const fs::path& path);

// The first icon file in the icons directory whose name begins with `base_name` and whose
// extension is png or ico (any case).
base::Result<std::optional<std::string>> find_target_icon(std::string_view base_name);

// The key of the encrypted settings fields; 32 new random bytes are stored (mode 0600) only
// when nothing exists at the key path yet. An existing file is returned as it is.
base::Result<std::vector<std::uint8_t>> get_encryption_key();

// Deletes one file on the blocking pool; nothing at the path is success.
boost::asio::awaitable<base::Status> remove_file_logged(fs::path path);

// The application's directories hold credentials, profile contents and logs: they are the
// user's alone. Creates the missing parts of `dir` with mode 0700; existing ones are left as
// they are.
base::Status create_private_dirs(const std::filesystem::path& dir);
// Takes the group and other bits off an existing directory of this user; a link, another
// owner's directory or a missing one is left alone. True when the mode was changed.
bool tighten_private_dir(const std::filesystem::path& dir);

}  // namespace utils::dirs
