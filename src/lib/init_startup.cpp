#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "lib/init.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

extern char** environ;

namespace app_lib::init {

namespace asio = boost::asio;

asio::awaitable<base::Status> migrate_update_intervals(config::config::Config& configuration) {
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return base::fail(home.error());
    const fs::path marker = *home / std::string(kIntervalMarker);
    auto test = [marker]() -> base::Result<bool> {
        std::error_code ec;
        bool there = fs::exists(marker, ec);
        if (ec)
            return base::fail(
                base::os_error(fmt::format("failed to check {}", marker.string()), ec));
        return there;
    };
    auto exists = co_await base::spawn_blocking(std::move(test));
    if (!exists) co_return base::fail(exists.error());
    if (*exists) co_return base::Status{};

    auto guard = co_await configuration.profile_list_lock().lock();
    auto draft = co_await configuration.profiles();
    auto body = [&configuration](config::profiles::IProfiles copy)
        -> asio::awaitable<base::Result<std::pair<config::profiles::IProfiles, std::size_t>>> {
        if (!copy.items)
            co_return base::fail(
                "profiles.yaml was not loaded; refusing to record the migration as done");
        std::size_t count = 0;
        for (auto& item : *copy.items) {
            if (!item.option) continue;
            auto& interval = item.option->update_interval;
            if (!interval || *interval == 0 || *interval >= kMinUpdateInterval) continue;
            interval = kMinUpdateInterval;
            ++count;
        }
        if (count > 0) {
            if (auto st = co_await config::profiles::save_file(configuration, copy); !st)
                co_return base::fail(st.error());
        }
        co_return std::pair{std::move(copy), count};
    };
    auto count = co_await draft.modify_optimistic<std::size_t>(std::move(body));
    if (!count) co_return base::fail(count.error());
    if (*count > 0)
        TLOG_INFO(Setup, "已将 {} 个订阅的自动更新间隔提升到 {} 分钟", *count, kMinUpdateInterval);
    auto write = [marker]() -> base::Status {
        std::ofstream out(marker, std::ios::binary | std::ios::trunc);
        if (!out)
            return base::fail(
                base::os_error(fmt::format("failed to write {}", marker.string()), errno));
        return {};
    };
    co_return co_await base::spawn_blocking(std::move(write));
}

base::Result<std::string> script_interpreter(std::string_view path) {
    if (path.ends_with(".sh")) return std::string("bash");
    if (path.ends_with(".ps1") || path.ends_with(".bat")) return std::string("powershell");
    return base::failf("unsupported script extension: {}", path);
}

namespace {

// Own process group, so a time-out takes the script's children along.
base::Result<pid_t> spawn_script(const std::string& program, const std::string& path,
                                 const fs::path& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                               nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return base::fail(base::os_error(fmt::format("failed to run {}", program), rc));
    return pid;
}

}  // namespace

asio::awaitable<base::Status> init_startup_script(config::config::Config& configuration,
                                                  std::chrono::nanoseconds limit) {
    auto settings = (co_await configuration.pelmar()).committed();
    if (!settings->startup_script || settings->startup_script->empty()) co_return base::Status{};
    const std::string path = *settings->startup_script;
    auto program = script_interpreter(path);
    if (!program) co_return base::fail(program.error());
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec || !fs::exists(path, ec)) co_return base::failf("script not found: {}", path);
    fs::path cwd = fs::path(path).parent_path();
    if (cwd.empty()) cwd = path;
    auto pid = spawn_script(*program, path, cwd);
    if (!pid) co_return base::fail(pid.error());
    // A script that exits with an error is not reported; one that hangs is stopped.
    const auto deadline = base::steady_now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(*pid, &status, WNOHANG);
        if (r == *pid || (r < 0 && errno != EINTR)) co_return base::Status{};
        if (base::steady_now() >= deadline) {
            ::kill(-*pid, SIGKILL);
            auto reap = [p = *pid] { ::waitpid(p, nullptr, 0); };
            co_await base::spawn_blocking(std::move(reap));
            co_return base::failf("startup script {} did not finish within {} seconds", path,
                                  std::chrono::duration_cast<std::chrono::seconds>(limit).count());
        }
        co_await base::sleep_for(std::chrono::milliseconds(20));
    }
}

asio::awaitable<void> copy_resource(fs::path src, fs::path dest, std::string name) {
    auto copy = [src, dest]() -> std::error_code {
        std::error_code ec;
        fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec);
        return ec;
    };
    auto ec = co_await base::spawn_blocking(std::move(copy));
    if (!ec) {
        TLOG_DEBUG(Setup, "resources copied '{}'", name);
    } else {
        TLOG_ERROR(Setup, "failed to copy resource {} to {}: {}", src.string(), dest.string(),
                   ec.message());
    }
}

asio::awaitable<base::Status> init_resources() {
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return base::fail(home.error());
    auto res = utils::dirs::app_resources_dir();
    if (!res) co_return base::fail(res.error());
    // The resources are read where they are installed: the program's own directory is not
    // the application's to write, so a missing one is not made.
    // The geo databases are not shipped: those neither installed nor already in the home
    // are named once, rather than failing a copy each at every start.
    std::vector<std::string> absent;
    for (std::string_view name_view : kResourceFiles) {
        std::string name(name_view);
        fs::path src = *res / name;
        fs::path dest = *home / name;
        auto probe = [src, dest] {
            std::error_code e1, e2;
            const bool src_there = fs::exists(src, e1);
            const bool dest_there = fs::exists(dest, e2);
            return std::pair{src_there, dest_there};
        };
        auto [src_there, dest_there] = co_await base::spawn_blocking(std::move(probe));
        if (!src_there) {
            if (!dest_there) absent.push_back(name);
            continue;
        }
        if (!dest_there) {
            co_await copy_resource(src, dest, name);
            continue;
        }
        auto times = [src,
                      dest]() -> std::optional<std::pair<fs::file_time_type, fs::file_time_type>> {
            std::error_code e1, e2;
            auto a = fs::last_write_time(src, e1);
            auto b = fs::last_write_time(dest, e2);
            if (e1 || e2) return std::nullopt;
            return std::pair{a, b};
        };
        auto t = co_await base::spawn_blocking(std::move(times));
        if (!t) {
            TLOG_DEBUG(Setup, "failed to get modified '{}'", name);
            co_await copy_resource(src, dest, name);
        } else if (t->first > t->second) {
            co_await copy_resource(src, dest, name);
        }
    }
    if (!absent.empty())
        TLOG_WARN(Setup, "geo databases not found in {} nor in {}: {}", res->string(),
                  home->string(), fmt::join(absent, ", "));
    co_return base::Status{};
}

}  // namespace app_lib::init
