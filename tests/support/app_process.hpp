// The built application as a child process: environment of its own, its standard output
// and error read with deadlines, and killed with its whole group when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw_test {

// build/src/tarnwick: under TARNWICK_BINARY_DIR when set, else beside the test executables.
std::filesystem::path tarnwick_executable();
// Places the built executable and the modules it loads on first use in `dir` (hard links
// where the file system allows them, else copies); returns the executable's path there.
std::filesystem::path install_tarnwick(const std::filesystem::path& dir);

// The environment AppProcess starts the application with: the caller's, without a display,
// with the homes, the headless switch and the machine-wide places kept inside the test, and
// `extra_env` over it. Other programs that start the application (xdg-open) take it too.
std::map<std::string, std::string> app_environment(const std::filesystem::path& data_home,
                                                   std::map<std::string, std::string> extra_env);

class AppProcess {
  public:
    // XDG_DATA_HOME and HOME point at `data_home`; headless; no display.
    AppProcess(const std::filesystem::path& data_home, std::vector<std::string> args = {},
               std::map<std::string, std::string> extra_env = {});
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reads standard output until a line containing `needle` arrived; false on time-out or EOF.
    bool wait_for_output(const std::string& needle, std::chrono::milliseconds timeout);
    // The same until standard output holds `count` lines containing `needle`.
    bool wait_for_count(const std::string& needle, std::size_t count,
                        std::chrono::milliseconds timeout);
    // Reads standard output until `done` holds of what was read; false on time-out or EOF.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    std::size_t count(const std::string& needle) const;
    // The exit code once the process ended within the time; nothing otherwise.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    const std::string& output() const { return out_; }
    // Standard error as far as it was read (after wait_exit: all of it).
    const std::string& errors() const { return err_; }
    void signal(int sig);

  private:
    void drain(int fd, std::string& into);
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> exit_code_;
};

}  // namespace tw_test
