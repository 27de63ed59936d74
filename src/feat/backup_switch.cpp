// Switching the app home to a restore's files. The staging directory beside the home holds
// only what the archive brought (and the settings); once it is on disk a journal beside the
// home names it, and each staged file is renamed over its place in the home. A start that
// finds the journal moves what is left, one that finds none drops the staging: the home is
// the old one or the new one, whole, and its other files are never touched.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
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

bool is_real_dir(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// What a staging directory holds to move, relative to it: the profile files, then the
// configuration files. Only an archive's member names count, whatever else lies there.
std::vector<fs::path> staged_files(const fs::path& staging) {
    std::vector<fs::path> out;
    const fs::path profiles = staging / "profiles";
    if (is_real_dir(profiles)) {
        std::error_code ec;
        for (fs::directory_iterator it(profiles, ec), end; !ec && it != end; it.increment(ec)) {
            if (is_regular(it->path())) out.push_back(fs::path("profiles") / it->path().filename());
        }
    }
    std::sort(out.begin(), out.end());
    for (auto name : kConfigFiles) {
        if (is_regular(staging / name)) out.emplace_back(name);
    }
    return out;
}

// Renames each staged file over its place in the home; what moved is gone from the
// staging, so running it again moves only the rest.
base::Status move_staged(const fs::path& staging, const fs::path& home,
                         const std::function<void()>& after_first) {
    bool first = true;
    for (const auto& rel : staged_files(staging)) {
        const fs::path from = staging / rel;
        const fs::path to = home / rel;
        if (::rename(from.c_str(), to.c_str()) != 0) return os_fail("failed to move in", to, errno);
        if (first && after_first) after_first();
        first = false;
    }
    sync_dir(home / "profiles");
    sync_dir(home);
    return {};
}

// Every staged file can be renamed into its place: no directory there, the same file system.
base::Status check_places(const fs::path& staging, const fs::path& home,
                          const std::vector<fs::path>& files) {
    struct stat staged {};
    if (::stat(staging.c_str(), &staged) != 0) return os_fail("failed to read", staging, errno);
    const bool has_profiles = std::any_of(
        files.begin(), files.end(), [](const fs::path& rel) { return rel.has_parent_path(); });
    const fs::path profiles = home / "profiles";
    if (has_profiles && !fs::exists(fs::symlink_status(profiles)) &&
        ::mkdir(profiles.c_str(), 0700) != 0)
        return os_fail("failed to create", profiles, errno);
    for (const fs::path& dir : {home, profiles}) {
        if (dir == profiles && !has_profiles) continue;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) return os_fail("failed to read", dir, errno);
        if (!S_ISDIR(st.st_mode)) return os_fail("failed to replace files in", dir, ENOTDIR);
        if (st.st_dev != staged.st_dev) return os_fail("failed to replace files in", dir, EXDEV);
    }
    for (const auto& rel : files) {
        const fs::path to = home / rel;
        if (is_real_dir(to)) return os_fail("failed to replace", to, EISDIR);
    }
    return {};
}

}  // namespace

HomeSwitch::HomeSwitch(fs::path home, fs::path staging, SwitchProbe probe)
    : home_(std::move(home)), staging_(std::move(staging)), probe_(std::move(probe)) {}

HomeSwitch::HomeSwitch(HomeSwitch&& other) noexcept
    : home_(std::move(other.home_)),
      staging_(std::exchange(other.staging_, {})),
      journaled_(other.journaled_),
      probe_(std::move(other.probe_)) {}

HomeSwitch::~HomeSwitch() {
    finish();
}

base::Result<HomeSwitch> HomeSwitch::begin(fs::path home, SwitchProbe probe) {
    // Beside the app home, on its file system, so each file moves in by one rename.
    std::string pattern = (home.parent_path() / (prefix_of(home) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return base::fail(base::os_error("failed to create the restore staging directory", errno));
    return HomeSwitch(std::move(home), fs::path(pattern), std::move(probe));
}

base::Status HomeSwitch::commit() {
    const auto files = staged_files(staging_);
    if (auto placed = check_places(staging_, home_, files); !placed) return placed;
    // Everything staged is on disk before the journal says it may replace the home's files.
    {
        const int fd = ::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return os_fail("failed to open", staging_, errno);
        const int rc = ::syncfs(fd);
        const int err = errno;
        ::close(fd);
        if (rc != 0) return os_fail("failed to flush", staging_, err);
    }
    probe_.reached(SwitchStep::Flushed);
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
    journaled_ = true;
    probe_.reached(SwitchStep::Journaled);
    if (auto moved = move_staged(staging_, home_, [this] { probe_.reached(SwitchStep::Moving); });
        !moved)
        return moved;
    probe_.reached(SwitchStep::Moved);
    ::unlink(journal.c_str());
    sync_dir(home_.parent_path());
    journaled_ = false;
    probe_.reached(SwitchStep::Unjournaled);
    return {};
}

void HomeSwitch::finish() {
    if (staging_.empty()) return;
    // Cut halfway through its moves: the next start moves the rest in.
    if (journaled_) return;
    remove_tree(std::exchange(staging_, {}));
}

base::Status recover_interrupted_restore(const fs::path& home) {
    const fs::path parent = home.parent_path();
    const fs::path journal = journal_of(home);
    const std::string prefix = prefix_of(home);
    std::string kept;
    base::Status outcome;
    if (std::ifstream in(journal); in) {
        std::string staged;
        std::getline(in, staged);
        const fs::path staging = parent / staged;
        if (staged.starts_with(prefix) && staged.find('/') == std::string::npos &&
            is_real_dir(staging)) {
            // The staging was complete: the restore completes.
            outcome = move_staged(staging, home, {});
            if (outcome)
                TLOG_WARN(Backup, "Completed a restore that was interrupted: {}",
                          utils::dirs::display(home));
            else
                kept = staged;  // with its journal, for a later start rather than lost
        }
        if (outcome) {
            ::unlink(journal.c_str());
            sync_dir(parent);
        }
    }
    // A journal cut while it was written: the staging it would have named is swept below.
    ::unlink((journal.string() + ".tmp").c_str());
    // Staging directories of restores that did not reach their journal, or finished.
    DIR* dir = ::opendir(parent.c_str());
    if (dir == nullptr) return outcome;
    std::vector<fs::path> leftovers;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (!name.starts_with(prefix) || name == kept) continue;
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
    return outcome;
}

base::Status recover_interrupted_restore() {
    auto home = utils::dirs::app_home_dir();
    if (!home) return {};
    return recover_interrupted_restore(*home);
}

}  // namespace feat::backup
