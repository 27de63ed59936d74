#include "utils/dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "logging/log.hpp"
#include "platform/local_socket.hpp"
#include "platform/random.hpp"
#include "platform/sha256.hpp"
#include "platform/user_identity.hpp"

namespace utils::dirs {

namespace {

SystemPlaces g_system_places;

std::error_code errno_code(int e = errno) {
    return {e, std::generic_category()};
}

// The I/O error as a message of its own, with the code kept for inspection.
base::Error io_error(int e) {
    return base::Error(errno_code(e).message(), errno_code(e));
}

bool absolute(const char* p) {
    return p != nullptr && p[0] == '/';
}

}  // namespace

base::Result<fs::path> SystemPlaces::data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); absolute(xdg)) return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); absolute(home)) {
        return fs::path(home) / ".local" / "share";
    }
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buf(16384, '\0');
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        absolute(found->pw_dir)) {
        return fs::path(found->pw_dir) / ".local" / "share";
    }
    return base::fail("Failed to get the app home directory");
}

base::Result<fs::path> SystemPlaces::install_dir() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(base::Error(ec.message(), ec));
    return exe.parent_path();
}

TARNWICK_SEAM(Places, places, "utils::dirs::places", &g_system_places);

namespace {

base::Result<fs::path> home_join(std::string_view name) {
    auto home = app_home_dir();
    if (!home) return home;
    return *home / name;
}

// Creates the directory with its parents, private; the result is only advisory.
bool create_dirs(const fs::path& dir, std::error_code& ec) {
    auto made = create_private_dirs(dir);
    ec = made ? std::error_code() : made.error().code();
    if (!made && !ec) ec = errno_code(EIO);
    return !ec;
}

base::Result<std::string> read_whole(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(errno));
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected(io_error(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::vector<std::uint8_t> to_bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Writes the new key under a temporary name and links it into place, so the key path never
// holds a partial key and two first calls agree on the one that got there first.
base::Result<std::vector<std::uint8_t>> create_key(const fs::path& key_path) {
    auto key = platform::random_bytes(32);
    if (!key) return key;
    std::error_code ec;
    if (!create_dirs(key_path.parent_path(), ec)) {
        return base::failf("Failed to create key directory: {}", ec.message());
    }
    // A random suffix: concurrent first calls in one process must not share a file.
    auto suffix = platform::random_bytes(8);
    if (!suffix) return std::unexpected(suffix.error());
    auto tmp = key_path;
    tmp += ".new-";
    tmp += base::text::hex_encode(*suffix);
    auto save_error = [](int e) {
        return base::fail(
            base::Error(fmt::format("Failed to save encryption key: {}", errno_code(e).message()),
                        errno_code(e)));
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return save_error(errno);
    std::size_t done = 0;
    while (done < key->size()) {
        ssize_t n = ::write(fd, key->data() + done, key->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(tmp.c_str());
            return save_error(e);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return save_error(e);
    }
    ::close(fd);
    int rc = ::link(tmp.c_str(), key_path.c_str());
    int e = errno;
    ::unlink(tmp.c_str());
    if (rc != 0) {
        if (e != EEXIST) return save_error(e);
        // Another caller stored a key first: use that one.
        auto existing = read_whole(key_path);
        if (!existing) {
            return base::failf("Failed to read encryption key: {}", existing.error().message());
        }
        return to_bytes(*existing);
    }
    if (int dfd = ::open(key_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return std::move(*key);
}

struct NameParts {
    std::string_view prefix;
    std::optional<std::string_view> extension;
};

NameParts split_name(std::string_view name) {
    if (name == "..") return {name, std::nullopt};
    auto first = name.find('.', 1);
    std::string_view prefix = first == std::string_view::npos ? name : name.substr(0, first);
    auto last = name.rfind('.');
    std::optional<std::string_view> ext;
    if (last != std::string_view::npos && last != 0) ext = name.substr(last + 1);
    return {prefix, ext};
}

bool icon_extension(std::string_view ext) {
    if (ext.size() != 3) return false;
    return base::text::iequals_ascii(ext, "png") || base::text::iequals_ascii(ext, "ico");
}

}  // namespace

base::Result<fs::path> app_home_dir() {
    auto base = places->data_home();
    if (!base) return base::fail("Failed to get the app home directory");
    return *base / kAppIdentifier;
}

base::Result<fs::path> ruruv_path() {
    return home_join("config.yaml");
}
base::Result<fs::path> pelmar_path() {
    return home_join("pelmar.yaml");
}
base::Result<fs::path> profiles_path() {
    return home_join("profiles.yaml");
}
base::Result<fs::path> app_profiles_dir() {
    return home_join("profiles");
}
base::Result<fs::path> app_logs_dir() {
    return home_join("logs");
}
base::Result<fs::path> app_icons_dir() {
    return home_join("icons");
}

base::Result<fs::path> app_latest_log() {
    auto logs = app_logs_dir();
    if (!logs) return logs;
    return *logs / "latest.log";
}

base::Result<fs::path> service_log_dir() {
    auto logs = app_logs_dir();
    if (!logs) return logs;
    auto dir = *logs / "service";
    std::error_code ec;
    create_dirs(dir, ec);
    return dir;
}

base::Result<fs::path> sidecar_log_dir() {
    auto logs = app_logs_dir();
    if (!logs) return logs;
    auto dir = *logs / "sidecar";
    std::error_code ec;
    create_dirs(dir, ec);
    return dir;
}

TARNWICK_SEAM(CoreRunMode, core_run_mode, "utils::dirs::core_run_mode");

base::Result<fs::path> core_latest_log() {
    if (core_run_mode->through_service()) {
        auto dir = service_log_dir();
        if (!dir) return dir;
        return *dir / "service_latest.log";
    }
    auto dir = sidecar_log_dir();
    if (!dir) return dir;
    return *dir / "sidecar_latest.log";
}

base::Status create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(io_error(ENOTDIR));
    }
    const fs::path parent = dir.parent_path();
    if (parent != dir)
        if (auto up = create_private_dirs(parent); !up) return up;
    if (::mkdir(dir.c_str(), 0700) != 0) {
        const int err = errno;
        struct stat again {};
        // Made meanwhile by someone else is fine; a dangling link in its place is not.
        if (err != EEXIST || ::stat(dir.c_str(), &again) != 0 || !S_ISDIR(again.st_mode))
            return std::unexpected(io_error(err));
    }
    return {};
}

bool tighten_private_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool changed = false;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        changed = ::fchmod(fd, st.st_mode & 07700) == 0;
    ::close(fd);
    return changed;
}

base::Result<fs::path> backup_dir() {
    auto dir = home_join(kBackupDirName);
    if (!dir) return dir;
    std::error_code ec;
    if (!create_dirs(*dir, ec)) return std::unexpected(base::Error(ec.message(), ec));
    return dir;
}

base::Result<fs::path> app_resources_dir() {
    auto dir = places->install_dir();
    if (!dir) {
        TLOG_ERROR(File, "Failed to get the resource directory: {}", dir.error().message());
        return base::fail("Failed to get the resource directory");
    }
    return *dir / "resources";
}

base::Result<fs::path> service_path() {
    auto dir = app_resources_dir();
    if (!dir) return dir;
    return *dir / kServiceExecutable;
}

std::string scope_id(std::string_view identity) {
    return platform::sha256_hex(identity);
}

std::string sidecar_pipe_name(std::string_view scope) {
    return fmt::format("\\\\.\\pipe\\pelmar-mihomo-sidecar-{}-{}", "release", scope);
}

base::Result<fs::path> private_run_dir() {
    return home_join("run");
}

base::Result<fs::path> sidecar_ipc_path() {
    auto identity = platform::process_user_identity();
    if (!identity) return std::unexpected(identity.error());
    auto fallback = private_run_dir();
    if (!fallback) return fallback;
    return platform::local_socket_path(sidecar_pipe_name(scope_id(*identity)), *fallback);
}

base::Result<std::string_view> path_to_str(const fs::path& path) {
    std::string_view text = path.native();
    if (!base::utf8::is_valid(text))
        return base::failf("failed to get path from {}", display(path));
    return text;
}

std::string display(const fs::path& path) {
    return base::utf8::lossy(path.native());
}

base::Result<std::optional<std::string>> find_target_icon(std::string_view base_name) {
    auto dir = app_icons_dir();
    if (!dir) return std::unexpected(dir.error());
    DIR* d = ::opendir(dir->c_str());
    if (d == nullptr) return std::unexpected(io_error(errno));
    std::optional<std::string> found;
    base::Status status;
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(d);
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        auto parts = split_name(name);
        if (!base::utf8::is_valid(parts.prefix) || !parts.prefix.starts_with(base_name)) continue;
        if (!parts.extension || !base::utf8::is_valid(*parts.extension) ||
            !icon_extension(*parts.extension)) {
            continue;
        }
        auto full = *dir / name;
        auto text = path_to_str(full);
        if (!text)
            status = std::unexpected(text.error());
        else
            found = std::string(*text);
        break;
    }
    ::closedir(d);
    if (!status) return std::unexpected(status.error());
    return found;
}

base::Result<std::vector<std::uint8_t>> get_encryption_key() {
    auto key_path = home_join(kEncryptionKeyFile);
    if (!key_path) return std::unexpected(key_path.error());
    struct stat st {};
    if (::stat(key_path->c_str(), &st) == 0) {
        auto bytes = read_whole(*key_path);
        if (!bytes)
            return base::failf("Failed to read encryption key: {}", bytes.error().message());
        return to_bytes(*bytes);
    }
    // Only a path with nothing at it gets a new key; any other failure must not replace a
    // key that may still be there.
    if (errno != ENOENT && errno != ENOTDIR) {
        return base::failf("Failed to read encryption key: {}", errno_code().message());
    }
    return create_key(*key_path);
}

boost::asio::awaitable<base::Status> remove_file_logged(fs::path path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) co_return base::Status{};
    int err =
        co_await base::spawn_blocking([&path] { return ::unlink(path.c_str()) == 0 ? 0 : errno; });
    if (err != 0) co_return std::unexpected(io_error(err));
    TLOG_DEBUG(File, "Removed file: {}", display(path));
    co_return base::Status{};
}

}  // namespace utils::dirs
