#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

namespace fs = std::filesystem;

namespace {

XdgOpener g_xdg_opener;

base::Error os_message(int e) {
    std::error_code ec(e, std::generic_category());
    return base::Error(ec.message(), ec);
}

// Starts xdg-open with the path as its only argument and reaps it in the background, so
// a handler that stays in the foreground does not hold the caller.
base::Status spawn_xdg_open(const fs::path& path) {
    std::string program = "xdg-open";
    std::string arg = path.native();
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // The handler gets none of the application's descriptors beyond the standard three.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return base::fail(os_message(rc));
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace

TARNWICK_SEAM(Opener, opener, "platform::opener", &g_xdg_opener);

base::Status XdgOpener::show_folder(const fs::path& dir) {
    return open(dir, "explore");
}

// "scheme:..." as a web address or mail link has it; a local path never starts so (an
// absolute one starts with "/").
static bool has_uri_scheme(const std::string& s) {
    const auto colon = s.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

base::Status XdgOpener::open(const fs::path& path, std::optional<std::string>) {
    // An address goes to its handler as it is; only a file must exist first.
    struct stat st {};
    if (!has_uri_scheme(path.native()) && ::stat(path.c_str(), &st) != 0)
        return base::fail(os_message(errno));
    return spawn_xdg_open(path);
}

}  // namespace platform
