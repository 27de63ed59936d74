#include "utils/help.hpp"
#include "utils/stale_temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "logging/log.hpp"
#include "platform/random.hpp"
#include "utils/dirs.hpp"

namespace utils::help {

namespace {

constexpr std::string_view kIdAlphabet =
    "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

Saver g_plain_saver;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

base::Error with_cause(std::string message, std::error_code ec) {
    return base::Error(std::move(message), base::Error(ec.message(), ec));
}

// Runs one step on the blocking pool; a task that does not deliver its result becomes the
// step's error with the cause "background task failed".
template <class F>
boost::asio::awaitable<std::optional<std::error_code>> blocking_step(F f) {
    std::optional<std::error_code> out;
    try {
        out = co_await base::spawn_blocking(std::move(f));
    } catch (...) {
        out.reset();
    }
    co_return out;
}

std::error_code write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::string random_temp_id() {
    auto bytes = platform::random_bytes(21);
    if (!bytes) throw std::runtime_error(bytes.error().message());
    std::string id;
    id.reserve(21);
    for (auto b : *bytes) id += kIdAlphabet[b & 63];
    return id;
}

std::string temp_file_name(const fs::path& target, std::string_view id) {
    std::string name = target.filename().native();
    auto dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return fmt::format("{}.tmp-{}-{}", stem, static_cast<long>(::getpid()), id);
}

namespace {

// "<stem>.tmp-<pid>-<id>" with the pid of another process.
bool stale_temp_name(const std::string& name) {
    const auto at = name.rfind(".tmp-");
    if (at == std::string::npos || at == 0) return false;
    const std::string_view rest = std::string_view(name).substr(at + 5);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 10) return false;
    long pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return false;
        pid = pid * 10 + (c - '0');
    }
    const std::string_view id = rest.substr(dash + 1);
    if (id.size() != 21) return false;
    for (char c : id)
        if (kIdAlphabet.find(c) == std::string_view::npos) return false;
    return pid != static_cast<long>(::getpid());
}

}  // namespace

std::vector<fs::path> remove_stale_temp_files(const fs::path& dir) {
    std::vector<fs::path> removed;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
        if (!stale_temp_name(it->path().filename().native())) continue;
        if (fs::remove(it->path(), sec)) removed.push_back(it->path());
    }
    return removed;
}

TARNWICK_SEAM(Saver, saver, "utils::help::saver", &g_plain_saver);

boost::asio::awaitable<base::Status> save_yaml(fs::path target, std::string data,
                                               std::function<std::string()> temp_id) {
    // A copy: the slot may change hands while this save waits on the blocking pool.
    const Saver own = saver.get();
    co_return co_await own.save_yaml(std::move(target), std::move(data), std::move(temp_id));
}

boost::asio::awaitable<base::Status> save_scratch(fs::path target, std::string data) {
    const Saver own = saver.get();
    co_return co_await own.save_yaml(std::move(target), std::move(data), {}, Durability::Scratch);
}

boost::asio::awaitable<base::Status> Saver::save_yaml(fs::path target, std::string data,
                                                      std::function<std::string()> temp_id,
                                                      Durability durability) const {
    const bool durable = durability == Durability::Durable;
    const std::string shown = dirs::display(target);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

    // Created private; the target's own mode is applied before the rename.
    fs::path temp;
    int fd = -1;
    for (;;) {
        std::string id;
        try {
            id = temp_id ? temp_id() : random_temp_id();
        } catch (const std::exception& e) {
            co_return base::fail(
                base::Error(fmt::format("failed to create temporary file \"{}\" for \"{}\"",
                                        dirs::display(dir / temp_file_name(target, "")), shown),
                            base::Error(e.what())));
        }
        temp = dir / temp_file_name(target, id);
        std::error_code ec = fault(SaveStep::Create);
        if (!ec) {
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) ec = last_error();
        }
        if (!ec) break;
        if (ec == std::errc::file_exists) continue;
        co_return base::fail(
            with_cause(fmt::format("failed to create temporary file \"{}\" for \"{}\"",
                                   dirs::display(temp), shown),
                       ec));
    }

    auto abandon = [&](base::Error error) -> base::Status {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return base::fail(std::move(error));
    };
    auto lost = [](std::string message) {
        return base::Error(std::move(message), base::Error("background task failed"));
    };

    auto wrote = co_await blocking_step([this, fd, &data] {
        if (auto ec = fault(SaveStep::Write)) return ec;
        return write_all(fd, data);
    });
    std::string write_msg = fmt::format("failed to write temporary file for \"{}\"", shown);
    if (!wrote) co_return abandon(lost(write_msg));
    if (*wrote) co_return abandon(with_cause(write_msg, *wrote));

    // The data must be on disk before the rename can make it the target's content.
    if (durable) {
        auto synced = co_await blocking_step([this, fd] {
            if (auto ec = fault(SaveStep::Flush)) return ec;
            return ::fsync(fd) == 0 ? std::error_code{} : last_error();
        });
        std::string flush_msg = fmt::format("failed to flush temporary file for \"{}\"", shown);
        if (!synced) co_return abandon(lost(flush_msg));
        if (*synced) co_return abandon(with_cause(flush_msg, *synced));
    }

    // The target's own metadata, not that of a link's destination.
    struct stat st {};
    bool copy_mode = false;
    auto inspected = co_await blocking_step([this, &target, &st, &copy_mode] {
        if (auto ec = fault(SaveStep::Inspect)) return ec;
        if (::lstat(target.c_str(), &st) != 0) {
            auto ec = last_error();
            return ec == std::errc::no_such_file_or_directory ? std::error_code{} : ec;
        }
        copy_mode = S_ISREG(st.st_mode);
        return std::error_code{};
    });
    std::string inspect_msg = fmt::format("failed to inspect file \"{}\"", shown);
    if (!inspected) co_return abandon(lost(inspect_msg));
    if (*inspected) co_return abandon(with_cause(inspect_msg, *inspected));

    if (copy_mode) {
        auto preserved = co_await blocking_step([this, fd, mode = st.st_mode] {
            if (auto ec = fault(SaveStep::Preserve)) return ec;
            return ::fchmod(fd, mode & 07777) == 0 ? std::error_code{} : last_error();
        });
        std::string preserve_msg = fmt::format("failed to preserve permissions for \"{}\"", shown);
        if (!preserved) co_return abandon(lost(preserve_msg));
        if (*preserved) co_return abandon(with_cause(preserve_msg, *preserved));
    }

    ::close(fd);
    fd = -1;

    std::error_code renamed = fault(SaveStep::Rename);
    if (!renamed && ::rename(temp.c_str(), target.c_str()) != 0) renamed = last_error();
    if (renamed) {
        co_return abandon(with_cause(fmt::format("failed to replace file \"{}\"", shown), renamed));
    }

    if (!durable) co_return base::Status{};
    // Makes the rename itself durable. The new content is already in place, so a failure
    // here is only worth a warning.
    std::error_code dir_synced = fault(SaveStep::SyncDir);
    if (!dir_synced) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0 || ::fsync(dfd) != 0) dir_synced = last_error();
        if (dfd >= 0) ::close(dfd);
    }
    if (dir_synced) {
        TLOG_WARN(File, "failed to sync the directory of \"{}\": {}", shown, dir_synced.message());
    }
    co_return base::Status{};
}

namespace {

std::optional<std::string> read_whole_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

std::optional<fs::path> keep_unreadable_copy(const fs::path& path) {
    auto content = read_whole_file(path);
    if (!content) return std::nullopt;
    const std::string prefix = path.filename().string() + ".unreadable-";
    std::error_code ec;
    // One copy per content: every start with the same bad file must not add another.
    for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        auto other = read_whole_file(entry.path());
        if (other && *other == *content) return entry.path();
    }
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    fs::path copy = path.parent_path() / (prefix + stamp);
    for (int n = 1; fs::exists(copy, ec); ++n)
        copy = path.parent_path() / fmt::format("{}{}-{}", prefix, stamp, n);
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (std::size_t off = 0; ok && off < content->size();) {
        ssize_t n = ::write(fd, content->data() + off, content->size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            off += static_cast<std::size_t>(n);
    }
    if (fd >= 0) {
        ok = ok && ::fsync(fd) == 0;
        ::close(fd);
    }
    if (!ok) {
        fs::remove(copy, ec);
        TLOG_ERROR(Config, "failed to keep the unreadable {} as {}", path.filename().string(),
                   utils::dirs::display(copy));
        return std::nullopt;
    }
    TLOG_WARN(Config, "kept the unreadable {} as {}", path.filename().string(),
              utils::dirs::display(copy));
    return copy;
}

bool only_comments(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] != '#') return false;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return true;
}

}  // namespace utils::help
