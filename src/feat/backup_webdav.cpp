// Backups on the WebDAV server: create (archive and upload), restore (download and
// restore), list and delete.
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "core/backup.hpp"
#include "core/webdav.hpp"
#include "feat/backup.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace feat::backup {

namespace {

bool taken(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The remote name in the app home, or a hidden name beside it when a file (a settings
// file, say) already has that name: the download never replaces anything.
fs::path download_target(const fs::path& home, const std::string& name) {
    fs::path target = home / name;
    for (int n = 0; taken(target); ++n)
        target = home / fmt::format(".{}.download{}", name, n == 0 ? "" : fmt::format("-{}", n));
    return target;
}

}  // namespace

boost::asio::awaitable<base::Status> create_webdav_backup(::config::config::Config& config) {
    // No archive is worth making, on a busy blocking pool, for an upload that cannot start.
    auto check = core::backup::require_settings(config);
    if (auto ready = co_await std::move(check); !ready) {
        TLOG_ERROR(Backup, "Failed to upload to WebDAV: {:#}", ready.error());
        core::backup::reset_client_cache();
        co_return ready;
    }
    auto create = core::backup::create_backup();
    auto archive = co_await std::move(create);
    if (!archive) {
        TLOG_ERROR(Backup, "Failed to create backup: {:#}", archive.error());
        co_return std::unexpected(std::move(archive.error()));
    }
    auto upload = core::backup::upload(config, archive->path, archive->file_name);
    auto uploaded = co_await std::move(upload);
    if (!uploaded) {
        TLOG_ERROR(Backup, "Failed to upload to WebDAV: {:#}", uploaded.error());
        core::backup::reset_client_cache();
        // A copy of the settings and profiles must not stay behind in the temporary directory.
        auto drop = utils::dirs::remove_file_logged(archive->path);
        if (auto dropped = co_await std::move(drop); !dropped)
            TLOG_WARN(Backup, "Failed to remove temp file: {:#}", dropped.error());
        co_return uploaded;
    }
    auto remove = utils::dirs::remove_file_logged(archive->path);
    if (auto removed = co_await std::move(remove); !removed)
        TLOG_WARN(Backup, "Failed to remove temp file: {:#}", removed.error());
    co_return base::Status{};
}

boost::asio::awaitable<base::Status> restore_webdav_backup(executor::Components components,
                                                           std::string filename,
                                                           SwitchProbe probe) {
    if (!core::backup::is_plain_backup_name(filename))
        co_return base::fail("Invalid backup file name");
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return base::failf("Failed to get app home dir: {}", home.error().message());
    auto pick = [h = *home, filename] { return download_target(h, filename); };
    auto picking = base::spawn_blocking(std::move(pick));
    const fs::path destination = co_await std::move(picking);
    auto download = core::backup::download(components.config, filename, destination);
    auto downloaded = co_await std::move(download);
    if (!downloaded) {
        TLOG_ERROR(Backup, "Failed to download WebDAV backup file {}: {:#}", filename,
                   downloaded.error());
        co_return downloaded;
    }
    auto restore = restore_backup(components, destination, std::move(probe));
    auto restored = co_await std::move(restore);
    auto remove = utils::dirs::remove_file_logged(destination);
    (void)co_await std::move(remove);
    co_return restored;
}

boost::asio::awaitable<base::Result<std::vector<WebDavFile>>> list_webdav_backup(
    ::config::config::Config& config) {
    auto listing = core::backup::list(config);
    auto entries = co_await std::move(listing);
    if (!entries) {
        TLOG_ERROR(Backup, "Failed to list WebDAV backup files: {:#}", entries.error());
        co_return std::unexpected(std::move(entries.error()));
    }
    std::vector<WebDavFile> out;
    out.reserve(entries->size());
    for (const auto& e : *entries) {
        auto text = rfc3339_utc(e.last_modified, 0);
        // The listing writes UTC as "Z".
        if (text.ends_with("+00:00")) text.replace(text.size() - 6, 6, "Z");
        out.push_back(WebDavFile{e.href, std::move(text)});
    }
    co_return out;
}

boost::asio::awaitable<base::Status> delete_webdav_backup(::config::config::Config& config,
                                                          std::string filename) {
    auto removal = core::backup::delete_file(config, filename);
    auto done = co_await std::move(removal);
    if (!done)
        TLOG_ERROR(Backup, "Failed to delete WebDAV backup file {}: {:#}", filename, done.error());
    co_return done;
}

}  // namespace feat::backup
