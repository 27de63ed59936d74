#include "core/owner_identity/windows_owner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace core::owner_identity::windows_owner {

namespace {

// The object at the path itself (a link is not followed), checked for its kind.
base::Result<struct stat> inspect(const fs::path& path, bool want_dir) {
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return base::fail(base::os_error(fmt::format("failed to open {}", path.string()), errno));
    struct stat st {};
    int rc = ::fstat(fd, &st);
    int e = errno;
    ::close(fd);
    if (rc != 0)
        return base::fail(base::os_error(fmt::format("failed to inspect {}", path.string()), e));
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) != want_dir)
        return base::failf("{} is not the kind of object the owner repair expects", path.string());
    return st;
}

uid_t owner_of(const fs::path& path, const struct stat& st, const Hooks& h) {
    return h.owner_of ? h.owner_of(path, st.st_uid) : st.st_uid;
}

base::Status set_owner(const fs::path& path, uid_t user, const Hooks& h) {
    if (auto st = inspect(path, true); !st) return std::unexpected(st.error());
    std::error_code ec;
    if (h.set_owner) {
        ec = h.set_owner(path, user);
    } else if (::chown(path.c_str(), user, static_cast<gid_t>(-1)) != 0) {
        ec = std::error_code(errno, std::generic_category());
    }
    if (ec) return base::fail(base::os_error("failed to set the application data root owner", ec));
    return {};
}

std::error_code do_rename(const fs::path& from, const fs::path& to, const Hooks& h) {
    if (h.rename_fault) {
        if (auto ec = h.rename_fault(from, to)) return ec;
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

bool is_per_user_file(const std::string& name) {
    for (const char* n : kPerUserFiles)
        if (name == n) return true;
    return false;
}

// Puts everything from the half-built root back into the set-aside one and gives that
// its name back; `failure` is returned when all of it worked.
base::Error roll_back(const fs::path& root, const fs::path& aside, base::Error failure,
                      const Hooks& h) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return base::os_error("failed to read the partially rebuilt root", ec);
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return base::os_error("failed to read a partially rebuilt root entry", ec);
        entries.push_back(it->path());
    }
    if (ec) return base::os_error("failed to read a partially rebuilt root entry", ec);
    for (const auto& p : entries) {
        if (auto e = do_rename(p, aside / p.filename(), h))
            return base::os_error(fmt::format("failed to put {} back", p.filename().string()), e);
    }
    if (::rmdir(root.c_str()) != 0)
        return base::os_error("failed to remove the partially rebuilt root", errno);
    if (auto e = do_rename(aside, root, h))
        return base::os_error("failed to restore the application data root", e);
    return failure;
}

}  // namespace

bool is_access_denied(const base::Error& error) {
    auto code = error.code();
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

base::Status repair_app_data_root(const fs::path& root, uid_t user, const Hooks& h) {
    if (!root.has_parent_path() || root.parent_path() == root)
        return base::fail("application data root has no parent");
    if (!root.has_filename()) return base::fail("application data root has no name");
    const fs::path aside =
        root.parent_path() / fmt::format("{}.stale-{}", root.filename().string(), ::getpid());
    if (auto e = do_rename(root, aside, h))
        return base::fail(base::os_error("failed to set the application data root aside", e));
    if (::mkdir(root.c_str(), 0700) != 0) {
        int e = errno;
        std::error_code ignored;
        fs::rename(aside, root, ignored);
        return base::fail(base::os_error("failed to recreate the application data root", e));
    }
    auto fail_back = [&](base::Error f) {
        return base::fail(roll_back(root, aside, std::move(f), h));
    };

    auto st = inspect(root, true);
    if (!st) return fail_back(std::move(st.error()));
    if (owner_of(root, *st, h) != user) {
        if (auto s = set_owner(root, user, h); !s) return fail_back(std::move(s.error()));
    }
    std::error_code ec;
    fs::directory_iterator it(aside, ec);
    if (ec) return fail_back(base::os_error("failed to read the stale application data root", ec));
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    if (ec)
        return fail_back(base::os_error("failed to read a stale application data root entry", ec));
    for (const auto& p : entries) {
        const std::string name = p.filename().string();
        if (is_per_user_file(name)) continue;
        if (auto e = do_rename(p, root / name, h))
            return fail_back(
                base::os_error(fmt::format("failed to move {} into the recreated root", name), e));
    }
    fs::remove_all(aside, ec);
    if (ec) TLOG_WARN(Setup, "旧数据目录 {} 未能清理: {}", aside.string(), ec.message());
    TLOG_INFO(Setup, "已重建应用数据目录");
    return {};
}

base::Status drop_stale_singleton(const fs::path& root, uid_t user, const Hooks& h) {
    for (const char* name : kPerUserFiles) {
        const fs::path path = root / name;
        int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            if (e == ENOENT || e == ENOTDIR) continue;
            // A file we could not even open is never deleted; only the lock stops start-up.
            if (std::string_view(name) == "singleton-instance.lock")
                return base::fail(
                    base::os_error(fmt::format("failed to open {}", path.string()), e));
            TLOG_WARN(Setup, "failed to open {}: {}", path.string(),
                      std::error_code(e, std::generic_category()).message());
            continue;
        }
        struct stat st {};
        int rc = ::fstat(fd, &st);
        int e = errno;
        ::close(fd);
        if (rc != 0)
            return base::fail(
                base::os_error(fmt::format("failed to inspect {}", path.string()), e));
        if (owner_of(path, st, h) == user) continue;
        if (::unlink(path.c_str()) != 0)
            return base::fail(
                base::os_error(fmt::format("failed to drop the stale {}", name), errno));
        TLOG_INFO(Setup, "已丢弃属于其它账户的 {}", name);
    }
    return {};
}

base::Status ensure_app_data_root_owner(const Hooks& h) {
    auto home = utils::dirs::app_home_dir();
    if (!home) return std::unexpected(home.error());
    std::error_code ec;
    fs::create_directories(*home, ec);
    if (ec)
        return base::fail(
            base::os_error("failed to create the application data root before owner repair", ec));
    fs::path root = fs::canonical(*home, ec);
    if (ec)
        return base::fail(base::os_error("failed to canonicalize the application data root", ec));
    const uid_t user = ::geteuid();
    auto st = inspect(root, true);
    if (!st) return std::unexpected(st.error());
    if (owner_of(root, *st, h) != user) {
        TLOG_WARN(Setup, "应用数据目录 {} 的所有者不是当前用户，尝试接管", root.string());
        auto taken = set_owner(root, user, h);
        if (taken) {
            TLOG_INFO(Setup, "已接管应用数据目录所有权");
        } else if (is_access_denied(taken.error())) {
            TLOG_WARN(Setup, "接管所有权被拒绝，改为重建目录: {:#}", taken.error());
            if (auto r = repair_app_data_root(root, user, h); !r) return r;
        } else {
            return taken;
        }
    }
    return drop_stale_singleton(root, user, h);
}

}  // namespace core::owner_identity::windows_owner
