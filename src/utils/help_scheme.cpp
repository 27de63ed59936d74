#include "utils/help_scheme.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "utils/desktop_entry.hpp"

extern char** environ;

namespace utils::help {

namespace fs = std::filesystem;

namespace {

base::Result<int> run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tools' chatter is not ours to show.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return base::fail(base::os_error(fmt::format("failed to run {}", argv[0]), rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

base::Result<fs::path> data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fs::path(home) / ".local" / "share";
    return base::fail("no per-user data directory (neither XDG_DATA_HOME nor HOME is set)");
}

base::Result<fs::path> executable_path(const SchemeEnv& env) {
    if (env.executable) return *env.executable;
    std::error_code ec;
    fs::path p = fs::canonical("/proc/self/exe", ec);
    if (ec) return base::fail(base::Error(ec.message(), ec));
    return p;
}

}  // namespace

std::string scheme_desktop_entry(const fs::path& executable) {
    std::string types;
    for (std::string_view t : kSchemeMimeTypes) types += fmt::format("{};", t);
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tarnwick\n"
        "Comment=Tarnwick URL Scheme Protocol\n"
        "Icon={}\n"
        "Exec={}\n"
        "MimeType={}\n"
        "NoDisplay=true\n"
        "StartupWMClass={}\n"
        "Terminal=false\n",
        kSchemeIconName, desktop_entry::exec_value(executable, "%u"), types, kAppId);
}

base::Status register_url_scheme(std::span<const std::uint8_t> icon_png, const SchemeEnv& env) {
    const CommandRunner run = env.run ? env.run : CommandRunner(run_program);
    auto exe = executable_path(env);
    if (!exe) return base::fail(exe.error());
    auto data = data_dir();
    if (!data) return base::fail(data.error());
    const fs::path icon =
        *data / "icons" / "hicolor" / "64x64" / "apps" / (std::string(kSchemeIconName) + ".png");
    if (auto st = desktop_entry::write_file(icon, std::string(icon_png.begin(), icon_png.end()));
        !st)
        return st;
    const fs::path dir = *data / "applications";
    if (auto st = desktop_entry::write_file(dir / kSchemeDesktopFile, scheme_desktop_entry(*exe));
        !st)
        return st;
    std::error_code gone;
    fs::remove(dir / kFormerSchemeDesktopFile, gone);
    // The desktop's own tools make the entry the handler; without them the entry alone
    // is what a desktop finds.
    std::vector<std::string> mime{"xdg-mime", "default", std::string(kSchemeDesktopFile)};
    for (std::string_view t : kSchemeMimeTypes) mime.emplace_back(t);
    (void)run(mime);
    (void)run({"update-desktop-database", dir.string()});
    return {};
}

}  // namespace utils::help
