#include "platform/elevation.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace platform {

bool is_elevated() {
    if (const char* v = std::getenv("TARNWICK_ELEVATED");
        v != nullptr && (std::strcmp(v, "0") == 0 || std::strcmp(v, "1") == 0)) {
        return v[0] == '1';
    }
    return ::geteuid() == 0;
}

std::vector<std::string> elevation_launcher() {
    if (is_elevated()) return {};
    if (const char* tool = std::getenv("TARNWICK_ELEVATION_TOOL"); tool != nullptr && *tool != '\0')
        return {tool};
    return {"pkexec"};
}

base::Result<int> run_elevated(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text = elevation_launcher();
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return base::fail(base::os_error(fmt::format("failed to start {}", argv_text[0]), rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return base::fail(base::os_error("failed to wait for the elevated program", errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return base::failf("{} was ended by signal {}", argv_text[0], WTERMSIG(status));
}

}  // namespace platform
