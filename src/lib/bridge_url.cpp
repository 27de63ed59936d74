#include "lib/bridge_url.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/resolve/window.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"

namespace app_lib::bridge_url {

void write_bridge_url_file(shell::App& app) {
    const char* path = std::getenv("TARNWICK_BRIDGE_URL_FILE");
    if (path == nullptr) return;
    const auto url = app.window_url(resolve::window::main_window_config().label);
    if (!url) return;
    // Written beside and renamed over: a reader sees the old address or the whole new one.
    const std::string temp = std::string(path) + ".tmp";
    const std::string line = *url + "\n";
    const auto failed = [&] {
        TLOG_ERROR(Window, "cannot write the start address to {}: {}", path, std::strerror(errno));
        ::unlink(temp.c_str());
    };
    // It holds the window's full-control token: private from its first byte.
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failed();
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!written) {
        failed();
        ::close(fd);
        return;
    }
    if (::close(fd) != 0 || std::rename(temp.c_str(), path) != 0) failed();
}

}  // namespace app_lib::bridge_url
