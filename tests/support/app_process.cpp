#include "support/app_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tw_test {

namespace fs = std::filesystem;

extern "C" char** environ;

fs::path tarnwick_executable() {
    if (const char* dir = std::getenv("TARNWICK_BINARY_DIR"))
        return fs::path(dir) / "src" / "tarnwick";
    // Test executables live in <build>/tests.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "tarnwick";
}

fs::path install_tarnwick(const fs::path& dir) {
    const fs::path exe = tarnwick_executable();
    auto place = [&dir](const fs::path& from) {
        const fs::path to = dir / from.filename();
        std::error_code ec;
        fs::create_hard_link(from, to, ec);
        if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    };
    fs::create_directories(dir);
    place(exe);
    for (const auto& e : fs::directory_iterator(exe.parent_path())) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("tarnwick-") && name.ends_with(".so")) place(e.path());
    }
    return dir / exe.filename();
}

std::map<std::string, std::string> app_environment(const fs::path& data_home,
                                                   std::map<std::string, std::string> extra_env) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    extra_env.try_emplace("XDG_DATA_HOME", data_home.string());
    extra_env.try_emplace("HOME", data_home.string());
    // The scheme registration asks the desktop's tools, which write under the config home.
    extra_env.try_emplace("XDG_CONFIG_HOME", (data_home / ".config").string());
    extra_env.try_emplace("XDG_CACHE_HOME", (data_home / ".cache").string());
    extra_env.try_emplace("XDG_STATE_HOME", (data_home / ".local" / "state").string());
    extra_env.try_emplace("TARNWICK_HEADLESS", "1");
    // The machine-wide core lock, the service registry and socket, and the scan for
    // running cores stay inside this test.
    fs::create_directories(data_home / "coord");
    extra_env.try_emplace("TARNWICK_COORDINATION_DIR", (data_home / "coord").string());
    extra_env.try_emplace("TARNWICK_SERVICE_REGISTRY",
                          (data_home / "service-registry.json").string());
    extra_env.try_emplace("TARNWICK_SERVICE_SOCKET", (data_home / "svc.sock").string());
    extra_env.try_emplace("TARNWICK_PROCESS_SCOPE", std::to_string(::getpid()));
    for (auto& [k, v] : extra_env) env.insert_or_assign(k, v);
    return env;
}

AppProcess::AppProcess(const fs::path& data_home, std::vector<std::string> args,
                       std::map<std::string, std::string> extra_env) {
    const auto env = app_environment(data_home, std::move(extra_env));
    std::vector<std::string> env_text;
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string exe = tarnwick_executable().string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

AppProcess::~AppProcess() {
    if (pid_ > 0 && !exit_code_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    for (int fd : {pidfd_, out_fd_, err_fd_})
        if (fd >= 0) ::close(fd);
}

void AppProcess::signal(int sig) {
    if (pid_ > 0 && !exit_code_) ::kill(pid_, sig);
}

void AppProcess::drain(int fd, std::string& into) {
    char buf[4096];
    auto n = ::read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    if (n == 0) {
        ::close(fd);
        if (fd == out_fd_) out_fd_ = -1;
        if (fd == err_fd_) err_fd_ = -1;
    }
}

bool AppProcess::wait_for_output(const std::string& needle, std::chrono::milliseconds timeout) {
    return wait_for_count(needle, 1, timeout);
}

std::size_t AppProcess::count(const std::string& needle) const {
    std::size_t n = 0;
    for (auto at = out_.find(needle); at != std::string::npos; at = out_.find(needle, at + 1)) ++n;
    return n;
}

bool AppProcess::wait_for_count(const std::string& needle, std::size_t count,
                                std::chrono::milliseconds timeout) {
    return wait_until([&] { return this->count(needle) >= count; }, timeout);
}

bool AppProcess::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (out_fd_ < 0) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        int rc = ::poll(fds, err_fd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR) return false;
        if (rc > 0) {
            if (fds[0].revents) drain(out_fd_, out_);
            if (err_fd_ >= 0 && fds[1].revents) drain(err_fd_, err_);
        }
    }
}

std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            exit_code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // Whatever is still in the pipes belongs to the report.
            while (out_fd_ >= 0) drain(out_fd_, out_);
            while (err_fd_ >= 0) drain(err_fd_, err_);
            return exit_code_;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // The process descriptor becomes readable when it ends; the pipes are drained meanwhile
        // so a chatty child never blocks on a full pipe.
        pollfd fds[3] = {{pidfd_, POLLIN, 0}, {out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        int rc = ::poll(fds, 3, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR) return std::nullopt;
        if (rc > 0) {
            if (out_fd_ >= 0 && fds[1].revents) drain(out_fd_, out_);
            if (err_fd_ >= 0 && fds[2].revents) drain(err_fd_, err_);
        }
    }
}

}  // namespace tw_test
