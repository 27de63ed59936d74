#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

namespace fs = std::filesystem;

namespace {

base::Error os_message(int e) {
    std::error_code ec(e, std::generic_category());
    return base::Error(ec.message(), ec);
}

// What xdg-open's documented exit statuses mean.
std::string exit_reason(int code) {
    switch (code) {
        case 1:
            return "error in command line syntax";
        case 2:
            return "the file does not exist";
        case 3:
            return "a required tool could not be found";
        case 4:
            return "the action failed";
        default:
            return "it failed";
    }
}

std::string describe_end(const std::string& program, const fs::path& path, int status) {
    if (WIFSIGNALED(status))
        return program + " was ended by signal " + std::to_string(WTERMSIG(status)) +
               " while opening " + path.native();
    const int code = WEXITSTATUS(status);
    return program + " could not open " + path.native() + ": " + exit_reason(code) +
           " (exit status " + std::to_string(code) + ")";
}

// Starts the launcher with the path as its only argument. A reaper thread owns the child
// from the start, so a launcher that outlives the wait is still collected.
base::Status spawn_and_wait(const std::string& program, const fs::path& path,
                            std::chrono::milliseconds wait) {
    std::string prog = program;
    std::string arg = path.native();
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // The handler gets none of the application's descriptors beyond the standard three.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    int rc = ::posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return base::fail(os_message(rc).context("failed to start " + program));
    std::promise<int> ended;
    auto status = ended.get_future();
    std::thread([pid, ended = std::move(ended)]() mutable {
        int st = 0;
        pid_t r = 0;
        while ((r = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
        }
        ended.set_value(r < 0 ? 0 : st);
    }).detach();
    if (status.wait_for(wait) != std::future_status::ready) return {};
    const int st = status.get();
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
    return base::fail(describe_end(program, path, st));
}

}  // namespace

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
    return spawn_and_wait(options_.program, path, options_.answer_wait);
}

}  // namespace platform
