#include "config/snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/runtime.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace config::snapshot {

namespace {

namespace fs = std::filesystem;

struct SnapshotReadOutcome {
    std::optional<std::string> bytes;
    std::error_code error;  // set for failures other than "not found"
};

SnapshotReadOutcome read_whole(const fs::path& path) {
    SnapshotReadOutcome out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) out.error = {errno, std::generic_category()};
        return out;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = {errno, std::generic_category()};
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out.bytes = std::move(bytes);
    return out;
}

std::error_code remove_if_present(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return {errno, std::generic_category()};
}

}  // namespace

boost::asio::awaitable<base::Result<ConfigSnapshot>> capture() {
    std::vector<fs::path> paths;
    for (const char* name : {"tarnwick.yaml", "config.yaml", "pelmar.yaml"}) {
        auto home = utils::dirs::app_home_dir();
        if (!home) co_return std::unexpected(std::move(home.error()));
        paths.push_back(*home / name);
    }
    auto taken = capture_files(std::move(paths));
    co_return co_await std::move(taken);
}

boost::asio::awaitable<base::Result<ConfigSnapshot>> capture_files(std::vector<fs::path> paths) {
    ConfigSnapshot snap;
    for (fs::path& path : paths) {
        auto read = [path] { return read_whole(path); };
        SnapshotReadOutcome got = co_await base::spawn_blocking(std::move(read));
        if (got.error)
            co_return base::fail(base::os_error(
                fmt::format("failed to snapshot {}", utils::dirs::display(path)), got.error));
        snap.entries.push_back({std::move(path), std::move(got.bytes)});
    }
    co_return snap;
}

boost::asio::awaitable<base::Status> restore(const ConfigSnapshot& snapshot) {
    std::vector<std::string> failures;
    for (const auto& entry : snapshot.entries) {
        base::Status st;
        if (entry.contents) {
            // Written whole through the atomic save, so a failed restore never leaves a
            // half-written file behind.
            auto save = utils::help::save_yaml(entry.path, *entry.contents);
            st = co_await std::move(save);
        } else {
            auto remove = [p = entry.path] { return remove_if_present(p); };
            std::error_code ec = co_await base::spawn_blocking(std::move(remove));
            if (ec) st = base::fail(base::Error(ec.message(), ec));
        }
        if (!st)
            failures.push_back(
                fmt::format("{}: {}", utils::dirs::display(entry.path), st.error().message()));
    }
    if (failures.empty()) co_return base::Status{};
    co_return base::fail(fmt::format("{}", fmt::join(failures, "; ")));
}

}  // namespace config::snapshot
