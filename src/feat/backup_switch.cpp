// Switching the app home to a staged one. The staged home holds the archive's files and,
// hard-linked, everything of the old home the archive does not replace; a journal beside
// the home says the staging is complete, then one exchange of the two directories switches.
// A start after a crash finds either home whole and removes the other.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "feat/backup.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace feat::backup {

namespace {

std::string prefix_of(const fs::path& home) {
    return "." + home.filename().string() + "-restore-";
}

fs::path journal_of(const fs::path& home) {
    return home.parent_path() / ("." + home.filename().string() + "-restore.journal");
}

void sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

base::Status os_fail(std::string_view what, const fs::path& path, int err) {
    return base::fail(base::os_error(fmt::format("{} {}", what, utils::dirs::display(path)), err));
}

// The same tree under `dst`: directories made anew with their modes, links copied, every
// other entry hard-linked, so open files (the logs, the running core's) stay the same files.
base::Status link_tree(const fs::path& src, const fs::path& dst) {
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};  // gone meanwhile
        return os_fail("failed to read", src, errno);
    }
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto target = fs::read_symlink(src, ec);
        if (ec) return base::fail(base::os_error("failed to read a link", ec));
        if (::symlink(target.c_str(), dst.c_str()) != 0)
            return os_fail("failed to copy", src, errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::link(src.c_str(), dst.c_str()) != 0) return os_fail("failed to carry", src, errno);
        return {};
    }
    if (::mkdir(dst.c_str(), 0700) != 0) return os_fail("failed to create", dst, errno);
    std::error_code ec;
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto done = link_tree(it->path(), dst / it->path().filename()); !done) return done;
    }
    if (ec) return base::fail(base::os_error("failed to list the app home", ec));
    ::chmod(dst.c_str(), st.st_mode & 07777);
    return {};
}

bool is_real_dir(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace

HomeSwitch::HomeSwitch(fs::path home, fs::path staging)
    : home_(std::move(home)), staging_(std::move(staging)) {}

HomeSwitch::HomeSwitch(HomeSwitch&& other) noexcept
    : home_(std::move(other.home_)),
      staging_(std::exchange(other.staging_, {})),
      committed_(other.committed_) {}

HomeSwitch::~HomeSwitch() {
    finish();
}

base::Result<HomeSwitch> HomeSwitch::begin(fs::path home) {
    // Beside the app home, on its file system, so the two can be exchanged by rename.
    std::string pattern = (home.parent_path() / (prefix_of(home) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return base::fail(base::os_error("failed to create the restore staging directory", errno));
    return HomeSwitch(std::move(home), fs::path(pattern));
}

base::Status HomeSwitch::carry() const {
    std::error_code ec;
    for (fs::directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename();
        const fs::path target = staging_ / name;
        if (name == "profiles" && is_real_dir(it->path()) && is_real_dir(target)) {
            // Profile files the archive does not hold stay.
            std::error_code inner;
            for (fs::directory_iterator p(it->path(), inner), pend; !inner && p != pend;
                 p.increment(inner)) {
                const fs::path to = target / p->path().filename();
                if (exists_no_follow(to)) continue;
                if (auto done = link_tree(p->path(), to); !done) return done;
            }
            if (inner) return base::fail(base::os_error("failed to list the profiles", inner));
            continue;
        }
        if (exists_no_follow(target)) continue;  // the archive's file replaces it
        if (auto done = link_tree(it->path(), target); !done) return done;
    }
    if (ec) return base::fail(base::os_error("failed to list the app home", ec));
    ::chmod(staging_.c_str(), 0700);
    return {};
}

base::Status HomeSwitch::commit() {
    // Everything staged is on disk before the journal says it may replace the home.
    {
        const int fd = ::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return os_fail("failed to open", staging_, errno);
        const int rc = ::syncfs(fd);
        const int err = errno;
        ::close(fd);
        if (rc != 0) return os_fail("failed to flush", staging_, err);
    }
    const fs::path journal = journal_of(home_);
    const fs::path journal_tmp = journal.string() + ".tmp";
    {
        const int fd = ::open(journal_tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return os_fail("failed to write", journal_tmp, errno);
        const std::string text = staging_.filename().string() + "\n";
        const bool ok =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
        const int err = errno;
        ::close(fd);
        if (!ok || ::rename(journal_tmp.c_str(), journal.c_str()) != 0) {
            ::unlink(journal_tmp.c_str());
            return os_fail("failed to write", journal, ok ? errno : err);
        }
    }
    sync_dir(home_.parent_path());
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, home_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            const int err = errno;
            ::unlink(journal.c_str());
            return os_fail("failed to switch", home_, err);
        }
        // No exchange on this file system: two renames; between them a start completes it.
        const fs::path old = staging_.string() + "-old";
        if (::rename(home_.c_str(), old.c_str()) != 0) {
            const int err = errno;
            ::unlink(journal.c_str());
            return os_fail("failed to switch", home_, err);
        }
        if (::rename(staging_.c_str(), home_.c_str()) != 0) {
            const int err = errno;
            ::rename(old.c_str(), home_.c_str());
            ::unlink(journal.c_str());
            return os_fail("failed to switch", home_, err);
        }
        staging_ = old;
    }
    sync_dir(home_.parent_path());
    committed_ = true;
    return {};
}

void HomeSwitch::finish() {
    if (staging_.empty()) return;
    if (committed_) {
        // The old home is what lies at the staging path now; the journal goes first, so
        // what a crash leaves is only a leftover a start sweeps away.
        ::unlink(journal_of(home_).c_str());
        sync_dir(home_.parent_path());
    }
    remove_tree(std::exchange(staging_, {}));
}

void recover_interrupted_restore(const fs::path& home) {
    const fs::path parent = home.parent_path();
    const fs::path journal = journal_of(home);
    if (std::ifstream in(journal); in) {
        std::string staged;
        std::getline(in, staged);
        const fs::path staging = parent / staged;
        if (!staged.empty() && staged.starts_with(prefix_of(home)) && !exists_no_follow(home)) {
            // Between the two renames: the staging was complete, so the restore completes.
            const fs::path from =
                is_real_dir(staging) ? staging : fs::path(staging.string() + "-old");
            if (::rename(from.c_str(), home.c_str()) == 0) {
                sync_dir(parent);
                TLOG_WARN(Backup, "Completed a restore that was interrupted: {}",
                          utils::dirs::display(home));
            }
        }
        ::unlink(journal.c_str());
        sync_dir(parent);
    }
    // A journal cut while it was written: the staging it would have named is swept below.
    ::unlink((journal.string() + ".tmp").c_str());
    // Staging directories and old homes of restores that did not finish.
    const std::string prefix = prefix_of(home);
    DIR* dir = ::opendir(parent.c_str());
    if (dir == nullptr) return;
    std::vector<fs::path> leftovers;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (!name.starts_with(prefix)) continue;
        struct stat st {};
        const fs::path p = parent / std::string(name);
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            leftovers.push_back(p);
    }
    ::closedir(dir);
    for (const auto& p : leftovers) {
        remove_tree(p);
        TLOG_INFO(Backup, "Removed what an interrupted restore left: {}", utils::dirs::display(p));
    }
}

void recover_interrupted_restore() {
    if (auto home = utils::dirs::app_home_dir(); home) recover_interrupted_restore(*home);
}

}  // namespace feat::backup
