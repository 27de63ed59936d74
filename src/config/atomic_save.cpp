#include "config/atomic_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <fmt/std.h>

namespace config::detail {

base::Status save_text_atomic(const std::filesystem::path& target, std::string_view text) {
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return std::unexpected(base::os_error(
            fmt::format("failed to create temporary file \"{}\" for \"{}\"", tmpl, target.string()), errno));
    std::filesystem::path tmp(tmpl);
    auto fail = [&](std::string what, int err) -> base::Status {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(base::os_error(fmt::format("{}\"{}\"", what, target.string()), err));
    };
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("failed to write temporary file for ", errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("failed to flush temporary file for ", errno);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (::fchmod(fd, st.st_mode & 07777) != 0) return fail("failed to preserve permissions for ", errno);
    } else if (errno != ENOENT) {
        return fail("failed to inspect file ", errno);
    } else {
        ::fchmod(fd, 0644);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(
            base::os_error(fmt::format("failed to replace file \"{}\"", target.string()), err));
    }
    int dfd = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace config::detail
