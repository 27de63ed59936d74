// Backups on the local disk and their restore: unpacking an archive, restoring it over the
// app home as one unit, and the files of the local backup directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/auto_backup.hpp"
#include "utils/archive.hpp"

namespace feat::backup {

namespace fs = std::filesystem;

using ExtractLimits = utils::archive::ExtractLimits;

// The names a backup archive may hold: the directory "profiles/", files directly below it,
// and the four configuration files.
inline constexpr std::string_view kConfigFiles[] = {"config.yaml", "pelmar.yaml", "dns_config.yaml",
                                                    "profiles.yaml"};

// Unpacks a backup archive into `dest` (created when missing). Every entry is checked
// before it is written: its name (no "..", root, drive or name Windows refuses), that it is
// one the program's own archives hold, no link, no encryption, within `limits`, and its
// data against its CRC-32 and declared size. Blocks; run it on the blocking pool. On a
// failure what was written so far stays in `dest`: give it a directory of its own.
base::Status extract_archive(const fs::path& archive, const fs::path& dest,
                             const ExtractLimits& limits = {});

// Unpacks into a staging directory beside the app home and, when every entry passed,
// stages there the whole new home (the archive's files, the settings with the current
// WebDAV settings and start-up script, the rest of the old home carried over) and switches
// it in at once (an archive's other script is logged and announced as left out); then
// reloads the records and applies the restored settings.
boost::asio::awaitable<base::Status> restore_backup(fs::path archive);

// Replaces the app home by a staged one in one switch that a start can finish or undo.
class HomeSwitch {
  public:
    // Makes the staging directory beside `home`, on its file system.
    static base::Result<HomeSwitch> begin(fs::path home);
    HomeSwitch(HomeSwitch&& other) noexcept;
    HomeSwitch& operator=(HomeSwitch&&) = delete;
    ~HomeSwitch();

    const fs::path& staging() const { return staging_; }
    // Hard-links into the staging directory everything of the home it does not hold yet,
    // profile files of other names among them.
    base::Status carry() const;
    // Flushes the staged home, writes the journal and exchanges the two directories. Blocks.
    base::Status commit();
    // Removes the staging directory, or after a commit the old home and the journal. Blocks.
    void finish();

  private:
    HomeSwitch(fs::path home, fs::path staging);
    fs::path home_;
    fs::path staging_;
    bool committed_ = false;
};

// Completes a switch a crash left between its two renames and removes the journal and every
// staging directory or old home that restores left beside `home`. Run before anything reads
// the home.
void recover_interrupted_restore(const fs::path& home);
void recover_interrupted_restore();

// One file of the local backup directory as the interface lists it.
struct LocalBackupFile {
    static constexpr std::string_view kTypeName = "app_lib::feat::backup::LocalBackupFile";
    std::string filename;
    std::string path;
    std::string last_modified;  // RFC 3339 UTC with "+00:00"; empty when unknown
    std::uint64_t content_length = 0;
    bool operator==(const LocalBackupFile&) const = default;
};

// RFC 3339 with "+00:00"; the fraction only when not zero, in 3, 6 or 9 digits.
std::string rfc3339_utc(std::int64_t seconds, std::uint32_t nanos);

// One path component inside the backup directory: not empty, not "." or "..", without
// "/", "\" or ":".
bool is_plain_backup_name(std::string_view name);

boost::asio::awaitable<base::Result<std::vector<LocalBackupFile>>> list_local_backup();

// One file of the remote backup directory as the interface lists it.
struct WebDavFile {
    static constexpr std::string_view kTypeName = "app_lib::feat::backup::WebDavFile";
    std::string href;           // as the server wrote it
    std::string last_modified;  // RFC 3339 UTC with "Z"
    bool operator==(const WebDavFile&) const = default;
};

// Builds an archive and uploads it under its own name; the local copy goes after the
// upload, good or failed (a failure also drops the cached clients).
boost::asio::awaitable<base::Status> create_webdav_backup();
// Downloads one remote archive (a plain name only) into the app home, restores from it
// and removes the download whatever the restore's outcome.
boost::asio::awaitable<base::Status> restore_webdav_backup(std::string filename);
// The files of the remote directory, in the server's order.
boost::asio::awaitable<base::Result<std::vector<WebDavFile>>> list_webdav_backup();
boost::asio::awaitable<base::Status> delete_webdav_backup(std::string filename);
// Creates an archive and moves it into the backup directory under `naming(file name)`;
// answers the stored name.
boost::asio::awaitable<base::Result<std::string>> create_local_backup_named(
    std::function<std::string(const std::string&)> naming);
// Automatic backups are stored like manual ones; tests use it as the real thing.
class LocalArchiver final : public core::auto_backup::Archiver {
  public:
    boost::asio::awaitable<base::Result<std::string>> create_named(
        std::function<std::string(const std::string&)> naming) override;
};
boost::asio::awaitable<base::Result<std::string>> import_local_backup(std::string source);
boost::asio::awaitable<base::Status> export_local_backup(std::string filename,
                                                         std::string destination);
boost::asio::awaitable<base::Status> delete_local_backup(std::string filename);
boost::asio::awaitable<base::Status> restore_local_backup(std::string filename);
// Rename, else copy and remove the source.
boost::asio::awaitable<base::Status> move_file(fs::path source, fs::path target);

}  // namespace feat::backup
