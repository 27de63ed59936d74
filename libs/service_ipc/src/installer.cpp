#include "service_ipc/installer.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/utf8.hpp"

extern char** environ;

namespace tarnwick_service_ipc {

std::vector<std::string> installer_arguments(const std::vector<InstallerCore>& cores,
                                             bool core_only, std::optional<std::uint32_t> gid,
                                             const std::string& prompt) {
    std::vector<std::string> args{"--prepare-install"};
    if (core_only) args.emplace_back("--core-only");
    if (gid) {
        args.emplace_back("--gid");
        args.push_back(fmt::format("{}", *gid));
    }
    args.emplace_back("--prompt");
    args.push_back(prompt);
    for (const auto& c : cores) {
        args.emplace_back("--core");
        args.push_back(c.name);
        args.push_back(c.path);
    }
    return args;
}

std::optional<InstallationVerificationError> find_installation_report(std::string_view out) {
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t nl = out.find('\n', start);
        std::string_view line =
            out.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.starts_with(kInstallationReportPrefix)) {
            auto rest = line.substr(kInstallationReportPrefix.size());
            if (auto r = read_installation_verification_error(rest)) return std::move(*r);
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return std::nullopt;
}

std::expected<void, InstallerFailure> launch_installer(const std::string& program,
                                                       const std::vector<InstallerCore>& cores,
                                                       bool core_only,
                                                       std::optional<std::uint32_t> gid,
                                                       const std::string& prompt,
                                                       const std::vector<std::string>& launcher) {
    auto launch_error = [](int e) {
        return std::unexpected(InstallerFailure{
            base::os_error("failed to launch the service installer", e), std::nullopt});
    };
    std::vector<std::string> args = installer_arguments(cores, core_only, gid, prompt);
    std::vector<std::string> prefix = launcher;
    std::vector<char*> argv;
    for (auto& p : prefix) argv.push_back(p.data());
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return launch_error(errno);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return launch_error(e);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    pid_t pid = 0;
    // Only the launcher is looked up on the path; the helper is always named in full.
    int rc = prefix.empty() ? ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ)
                            : ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return launch_error(rc);
    }

    std::string out;
    std::string err;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buf[8192];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            ssize_t n = ::read(fds[k].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[k]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (success) return {};
    if (auto report = find_installation_report(out))
        return std::unexpected(InstallerFailure{base::Error(report->message()), std::move(report)});
    return std::unexpected(
        InstallerFailure{base::Error(fmt::format("service installation failed: {} {}",
                                                 base::utf8::lossy(out), base::utf8::lossy(err))),
                         std::nullopt});
}

}  // namespace tarnwick_service_ipc
