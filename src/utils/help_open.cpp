#include <sys/stat.h>

#include <ctime>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "platform/opener.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace utils::help {

namespace {

std::string local_stamp() {
    std::time_t t = std::chrono::system_clock::to_time_t(base::wall_now());
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
    return buf;
}

}  // namespace

base::Error snapshot_dir_error(const fs::path& dir, const std::error_code& ec) {
    return base::Error(fmt::format("failed to create log snapshot directory {}: {}",
                                   dirs::display(dir), ec.message()),
                       ec);
}

base::Error snapshot_copy_error(const fs::path& from, const fs::path& to,
                                const std::error_code& ec) {
    return base::Error(fmt::format("failed to copy log snapshot from {} to {}: {}",
                                   dirs::display(from), dirs::display(to), ec.message()),
                       ec);
}

base::Result<fs::path> snapshot_log_file(const fs::path& log_file) {
    if (log_file.empty() || log_file == log_file.root_path()) return base::fail("Invalid log path");
    auto dir = log_file.parent_path() / "temp";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return base::fail(snapshot_dir_error(dir, ec));
    auto snapshot = dir / fmt::format("{}_{}.log", log_file.stem().native(), local_stamp());
    fs::copy_file(log_file, snapshot, fs::copy_options::overwrite_existing, ec);
    if (ec) return base::fail(snapshot_copy_error(log_file, snapshot, ec));
    return snapshot;
}

base::Status open_app_log(platform::Opener& opener) {
    auto log = dirs::app_latest_log();
    if (!log) return std::unexpected(log.error());
    auto snapshot = snapshot_log_file(*log);
    if (!snapshot) return std::unexpected(snapshot.error());
    return open_file(opener, *snapshot);
}

base::Status open_file(platform::Opener& opener, fs::path path) {
    std::optional<std::string> verb;
    struct stat st {};
    struct stat lst {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::lstat(path.c_str(), &lst) == 0 &&
        !S_ISLNK(lst.st_mode)) {
        std::error_code ec;
        auto absolute = fs::canonical(path, ec);
        if (!ec && opener.show_folder(absolute)) return {};
        verb = "explore";
    }
    return opener.open(path, std::move(verb));
}

}  // namespace utils::help
