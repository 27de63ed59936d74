// The backup archive: one stored ZIP of the user's configuration files (the profile item
// files under "profiles/", config.yaml, pelmar.yaml without its WebDAV keys,
// dns_config.yaml when present, profiles.yaml), built in the temporary directory for the
// caller to move, upload or rename.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace core::backup {

namespace fs = std::filesystem;

// The operating-system name that begins every archive name.
inline constexpr std::string_view kOsName = "linux";

struct BackupArchive {
    std::string file_name;
    fs::path path;
};

// "<os>-backup-%Y-%m-%d_%H-%M-%S.zip" for the local time of `now`.
std::string archive_file_name(std::chrono::system_clock::time_point now);

// The settings file's text as it goes into an archive: read as one YAML document, the
// top-level WebDAV keys removed, every mapping sorted by key, comments dropped.
base::Result<std::string> settings_entry_text(std::string_view pelmar_text);

// One file entry of an archive being written.
struct ZipMember {
    std::string name;  // UTF-8, "/" between directories
    std::string data;
    bool directory = false;
};

// Writes a single-disk ZIP of stored entries (no ZIP64: an entry or offset past 4 GiB is
// refused) with `mtime` as every entry's time. The file at `path` is written whole under
// a temporary name and then renamed, so a failure leaves nothing at `path`.
base::Status write_stored_zip(const fs::path& path, const std::vector<ZipMember>& members,
                              std::chrono::system_clock::time_point mtime);

// Gathers the entries from `home` in archive order (blocking).
base::Result<std::vector<ZipMember>> collect_members(const fs::path& home);

// Builds a fresh archive in the temporary directory; the caller owns the file afterwards.
boost::asio::awaitable<base::Result<BackupArchive>> create_backup();

}  // namespace core::backup
