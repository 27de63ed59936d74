// The local backup directory: listing, creating, importing, exporting, deleting, and the
// restore of one of its files.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "config/profiles.hpp"
#include "core/backup.hpp"
#include "core/webdav.hpp"
#include "feat/backup.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace feat::backup {

namespace {

base::Error io_error(const std::error_code& ec) {
    return base::Error(ec.message(), ec);
}

constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

base::Error invalid_name() {
    return base::Error("Invalid backup file name");
}

// The backup directory (created when missing), from a blocking job.
boost::asio::awaitable<base::Result<fs::path>> backup_dir() {
    auto job = [] { return utils::dirs::backup_dir(); };
    co_return co_await base::spawn_blocking(std::move(job));
}

base::Result<std::vector<LocalBackupFile>> list_dir(const fs::path& dir) {
    std::vector<LocalBackupFile> out;
    struct stat dir_st {};
    if (::stat(dir.c_str(), &dir_st) != 0) return out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(io_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(io_error(ec));
        const fs::path& path = it->path();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return std::unexpected(base::os_error(utils::dirs::display(path), errno));
        // Directories, links and anything else that is not a plain file are not backups.
        if (!S_ISREG(st.st_mode)) continue;
        std::string name = path.filename().string();
        if (!base::utf8::is_valid(name)) continue;
        LocalBackupFile f;
        f.filename = std::move(name);
        f.path = utils::dirs::display(path);
        f.last_modified =
            rfc3339_utc(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
        f.content_length = static_cast<std::uint64_t>(st.st_size);
        out.push_back(std::move(f));
    }
    if (ec) return std::unexpected(io_error(ec));
    // Greatest name first: with the program's own names, the newest archive.
    std::stable_sort(
        out.begin(), out.end(),
        [](const LocalBackupFile& a, const LocalBackupFile& b) { return a.filename > b.filename; });
    return out;
}

bool zip_extension(const fs::path& name) {
    const std::string text = name.filename().string();
    const auto dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0 || text == "..") return false;
    std::string ext = text.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "zip";
}

struct Found {
    bool exists = false;
    bool regular = false;
};

Found look_at(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, S_ISREG(st.st_mode)};
}

base::Result<std::string> import_into(const std::string& source, const fs::path& dir) {
    const fs::path src(source);
    const Found found = look_at(src);
    if (!found.exists) return base::failf("Backup file not found: {}", source);
    if (!found.regular) return base::failf("Backup path is not a file: {}", source);
    if (!zip_extension(src)) return base::fail("Only .zip backup files are supported");
    std::string name = src.filename().string();
    if (!base::utf8::is_valid(name)) return std::unexpected(invalid_name());
    const fs::path target = dir / name;
    std::error_code ec;
    if (fs::absolute(src, ec).lexically_normal() == fs::absolute(target, ec).lexically_normal())
        return name;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(io_error(ec));
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0)
        return base::failf("Backup file already exists: {}", name);
    fs::copy_file(src, target, fs::copy_options::none, ec);
    if (ec) return base::failf("Failed to import backup file: {}", io_error(ec).chained());
    // The copy takes the source's mode; an archive holds the settings and profiles.
    fs::permissions(target, kPrivateFile, ec);
    if (ec) return base::failf("Failed to import backup file: {}", io_error(ec).chained());
    return name;
}

base::Status export_from(const fs::path& source, const std::string& filename,
                         const std::string& destination) {
    if (!look_at(source).exists) return base::failf("Backup file not found: {}", filename);
    const fs::path dest(destination);
    std::error_code ec;
    if (dest.has_parent_path()) {
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return std::unexpected(io_error(ec));
    }
    fs::copy_file(source, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return base::failf("Failed to export backup file: {}", io_error(ec).chained());
    fs::permissions(dest, kPrivateFile, ec);
    if (ec) return base::failf("Failed to export backup file: {}", io_error(ec).chained());
    return {};
}

}  // namespace

std::string rfc3339_utc(std::int64_t seconds, std::uint32_t nanos) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char head[32];
    std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string fraction;
    if (nanos % 1'000'000 == 0 && nanos != 0)
        fraction = fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0 && nanos != 0)
        fraction = fmt::format(".{:06}", nanos / 1'000);
    else if (nanos != 0)
        fraction = fmt::format(".{:09}", nanos);
    return fmt::format("{}{}+00:00", head, fraction);
}

bool is_plain_backup_name(std::string_view name) {
    return core::backup::is_plain_backup_name(name);
}

boost::asio::awaitable<base::Result<std::vector<LocalBackupFile>>> list_local_backup() {
    auto dir = co_await backup_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    auto job = [d = *dir] { return list_dir(d); };
    co_return co_await base::spawn_blocking(std::move(job));
}

boost::asio::awaitable<base::Status> move_file(fs::path source, fs::path target) {
    auto job = [source, target]() -> base::Status {
        std::error_code ec;
        if (target.has_parent_path()) {
            fs::create_directories(target.parent_path(), ec);
            if (ec) return std::unexpected(io_error(ec));
        }
        fs::rename(source, target, ec);
        if (!ec) return {};
        TLOG_WARN(Backup, "Failed to rename backup file directly, fallback to copy/remove: {}",
                  ec.message());
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return base::failf("Failed to copy backup file: {}", io_error(ec).chained());
        fs::remove(source, ec);
        if (ec) return base::failf("Failed to remove temp backup file: {}", io_error(ec).chained());
        return {};
    };
    co_return co_await base::spawn_blocking(std::move(job));
}

boost::asio::awaitable<base::Result<std::string>> create_local_backup_named(
    std::function<std::string(const std::string&)> naming) {
    auto create = core::backup::create_backup();
    auto archive = co_await std::move(create);
    if (!archive) {
        TLOG_ERROR(Backup, "Failed to create local backup: {:#}", archive.error());
        co_return std::unexpected(std::move(archive.error()));
    }
    auto dir = co_await backup_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    std::string stored = naming(archive->file_name);
    const fs::path target = *dir / stored;
    auto move = move_file(archive->path, target);
    if (auto moved = co_await std::move(move); !moved) {
        TLOG_ERROR(Backup, "Failed to move local backup file to {}: {:#}",
                   utils::dirs::display(target), moved.error());
        auto remove = utils::dirs::remove_file_logged(archive->path);
        if (auto removed = co_await std::move(remove); !removed)
            TLOG_WARN(Backup, "Failed to remove temp backup file after move error: {:#}",
                      removed.error());
        co_return std::unexpected(std::move(moved.error()));
    }
    co_return stored;
}

boost::asio::awaitable<base::Result<std::string>> LocalArchiver::create_named(
    std::function<std::string(const std::string&)> naming) {
    co_return co_await create_local_backup_named(std::move(naming));
}

boost::asio::awaitable<base::Result<std::string>> import_local_backup(std::string source) {
    auto dir = co_await backup_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    auto job = [source = std::move(source), d = *dir] { return import_into(source, d); };
    co_return co_await base::spawn_blocking(std::move(job));
}

boost::asio::awaitable<base::Status> export_local_backup(std::string filename,
                                                         std::string destination) {
    if (!is_plain_backup_name(filename)) co_return std::unexpected(invalid_name());
    auto dir = co_await backup_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    auto job = [source = *dir / filename, filename, destination = std::move(destination)] {
        return export_from(source, filename, destination);
    };
    co_return co_await base::spawn_blocking(std::move(job));
}

boost::asio::awaitable<base::Status> delete_local_backup(std::string filename) {
    if (!is_plain_backup_name(filename)) co_return std::unexpected(invalid_name());
    auto dir = co_await backup_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    const fs::path path = *dir / filename;
    auto look = [path] { return look_at(path); };
    if (!(co_await base::spawn_blocking(std::move(look))).exists) {
        TLOG_DEBUG(Backup, "Local backup file not found: {}", filename);
        co_return base::Status{};
    }
    auto remove = utils::dirs::remove_file_logged(path);
    co_return co_await std::move(remove);
}

boost::asio::awaitable<base::Status> restore_local_backup(executor::Components components,
                                                          std::string filename, SwitchProbe probe) {
    if (!is_plain_backup_name(filename)) co_return std::unexpected(invalid_name());
    auto dir = co_await backup_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    const fs::path path = *dir / filename;
    auto look = [path] { return look_at(path); };
    if (!(co_await base::spawn_blocking(std::move(look))).exists)
        co_return base::failf("Backup file not found: {}", filename);
    auto restore = restore_backup(components, path, std::move(probe));
    co_return co_await std::move(restore);
}

}  // namespace feat::backup
