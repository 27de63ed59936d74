#include "platform/local_socket.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/sha256.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

base::Status ensure_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return base::fail(base::os_error(
            fmt::format("failed to create socket directory {}", dir.string()), errno));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        return base::fail(base::os_error(
            fmt::format("failed to inspect socket directory {}", dir.string()), errno));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return base::failf("socket directory {} is not a private directory of this user",
                           dir.string());
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return base::fail(base::os_error(
            fmt::format("failed to restrict socket directory {}", dir.string()), errno));
    }
    return {};
}

}  // namespace

base::Result<fs::path> local_socket_dir(const fs::path& fallback) {
    fs::path dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string own_run = fmt::format("/run/user/{}", static_cast<unsigned long>(::getuid()));
    struct stat st {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        dir = fs::path(runtime) / "tarnwick";
    } else if (::lstat(own_run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
               st.st_uid == ::getuid() && (st.st_mode & 022) == 0) {
        dir = fs::path(own_run) / "tarnwick";
    } else {
        // Not a shared place such as /tmp: another account could make the directory first.
        dir = fallback;
    }
    if (auto s = ensure_private_dir(dir); !s) return std::unexpected(s.error());
    return dir;
}

base::Result<fs::path> local_socket_path(std::string_view pipe_name, const fs::path& fallback) {
    auto dir = local_socket_dir(fallback);
    if (!dir) return dir;
    // 24 hex digits keep the path short while collisions stay out of reach.
    fs::path path = *dir / (sha256_hex(pipe_name).substr(0, 24) + ".sock");
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path))
        return base::failf("socket path {} is too long for a Unix socket", path.string());
    return path;
}

}  // namespace platform
