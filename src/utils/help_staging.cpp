#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "utils/help.hpp"

namespace utils::help {

namespace {

// Process-wide: it only makes staging names unique within the process.
std::atomic<std::uint64_t> g_staging_counter{0};

}  // namespace

std::expected<StagingFile, StagingFailure> create_unique_staging_file(const fs::path& dir,
                                                                      const fs::path& file_name) {
    const std::uint64_t n = g_staging_counter.fetch_add(1);
    const std::string name =
        fmt::format(".{}.{}.{}.tmp", base::utf8::lossy(file_name.string()), ::getpid(), n);
    fs::path path = dir / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return StagingFile{fd, std::move(path)};
    const int e = errno;
    if (e == EEXIST)
        return std::unexpected(StagingFailure{
            base::Error(fmt::format("failed to create a unique staging file in {}", dir.string())),
            true});
    return std::unexpected(StagingFailure{
        base::os_error(fmt::format("failed to create {}", path.string()), e), false});
}

}  // namespace utils::help
