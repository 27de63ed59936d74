// Backups on the local disk and their restore: unpacking an archive, restoring it over the
// app home as one unit, and the files of the local backup directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/auto_backup.hpp"
#include "feat/executor.hpp"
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

// The moments of a restore, in order, from the staging directory's creation to the records
// reloaded. A crash up to `Flushed` leaves the old home, from `Journaled` on the new one.
enum class SwitchStep {
    Begun,        // the staging directory exists, empty
    Unpacked,     // the archive is unpacked there and checked
    Staged,       // the restored settings are saved there too
    Flushed,      // the staged files are on disk; no journal yet
    Journaled,    // the journal names the staging directory; nothing moved
    Moving,       // the first staged file is in the home
    Moved,        // every staged file is in the home; the journal stays
    Unjournaled,  // the journal is gone; the staging directory stays
    Reloaded,     // the staging directory is gone, the records reloaded, nothing applied
};

// What a restore tells at each of its steps. A probe built with a hook calls it there (a
// test stops the restore at a step); the application's has none.
class SwitchProbe {
  public:
    using Hook = std::function<void(SwitchStep)>;
    SwitchProbe() = default;
    explicit SwitchProbe(Hook hook) : hook_(std::move(hook)) {}
    void reached(SwitchStep step) const {
        if (hook_) hook_(step);
    }

  private:
    Hook hook_;
};

// Unpacks into a staging directory beside the app home and, when every entry passed,
// stages there the archive's files with the settings (the current WebDAV settings and
// start-up script kept; an archive's other script is logged and announced as left out) and
// moves them into the home as one unit; then reloads the records and applies the restored
// settings. `probe` is told each step.
boost::asio::awaitable<base::Status> restore_backup(executor::Components components,
                                                    fs::path archive, SwitchProbe probe = {});

// Replaces the configuration files of the app home by staged ones in one unit that a start
// can finish: only the files the staging directory holds (an archive's members) move, so
// nothing else of the home (the instance lock and record, the logs, the key, the runtime
// file) is ever staged, linked or replaced.
class HomeSwitch {
  public:
    // Makes the staging directory beside `home`, on its file system; `probe` is told the
    // steps of the commit.
    static base::Result<HomeSwitch> begin(fs::path home, SwitchProbe probe = {});
    HomeSwitch(HomeSwitch&& other) noexcept;
    HomeSwitch& operator=(HomeSwitch&&) = delete;
    ~HomeSwitch();

    const fs::path& staging() const { return staging_; }
    const SwitchProbe& probe() const { return probe_; }
    // Checks that every staged file can take its place, flushes them, writes the journal and
    // moves each into the home. Blocks. A failure before the journal leaves the home as it
    // was; one after it leaves the journal for the next start to finish the moves.
    base::Status commit();
    // Removes the staging directory, unless a journal still names it. Blocks.
    void finish();

  private:
    HomeSwitch(fs::path home, fs::path staging, SwitchProbe probe);
    fs::path home_;
    fs::path staging_;
    bool journaled_ = false;
    SwitchProbe probe_;
};

// Moves in what a journal names (the restore was cut after its staging was complete), then
// removes the journal and every staging directory that restores left beside `home`. Run
// before anything reads the home, by the instance that holds the single-instance lock.
// Fails when a move fails: that staging directory and its journal stay for the next start.
// It runs before the log is open, so the caller reports the failure.
base::Status recover_interrupted_restore(const fs::path& home);
base::Status recover_interrupted_restore();

// The in-app notice status of a restore that a start could not finish.
inline constexpr std::string_view kRestoreUnfinishedStatus = "backup_restore::unfinished";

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

// Checks the WebDAV settings, builds an archive and uploads it under its own name; the
// local copy goes after the upload, good or failed (a failure also drops the cached
// clients).
boost::asio::awaitable<base::Status> create_webdav_backup(::config::config::Config& config);
// Downloads one remote archive (a plain name only) into the app home, restores from it
// and removes the download whatever the restore's outcome.
boost::asio::awaitable<base::Status> restore_webdav_backup(executor::Components components,
                                                           std::string filename,
                                                           SwitchProbe probe = {});
// The files of the remote directory, in the server's order.
boost::asio::awaitable<base::Result<std::vector<WebDavFile>>> list_webdav_backup(
    ::config::config::Config& config);
boost::asio::awaitable<base::Status> delete_webdav_backup(::config::config::Config& config,
                                                          std::string filename);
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
boost::asio::awaitable<base::Status> restore_local_backup(executor::Components components,
                                                          std::string filename,
                                                          SwitchProbe probe = {});
// Rename, else copy and remove the source.
boost::asio::awaitable<base::Status> move_file(fs::path source, fs::path target);

}  // namespace feat::backup
