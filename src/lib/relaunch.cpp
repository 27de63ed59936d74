#include "lib/relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/updater.hpp"
#include "lib/server.hpp"
#include "logging/log.hpp"
#include "logging/pipeline.hpp"
#include "platform/descriptors.hpp"
#include "platform/process_sidecar.hpp"

namespace app_lib::relaunch {

namespace {

// The process name is the last part of the path executed: "/proc/self/exe" would make it
// "exe", which desktops, launchers and pgrep do not know.
std::string own_executable() {
    std::error_code ec;
    const auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A replaced or deleted file can only be reached through the link.
    if (ec || resolved.string().ends_with(" (deleted)")) return "/proc/self/exe";
    return resolved.string();
}

std::string started_as(const std::string& fallback) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return first.empty() ? fallback : first;
}

}  // namespace

int exec_self(const core::updater::Updater& updater) {
    std::vector<std::string> args = app_lib::server::command_line_args();
    // After an installed update the new executable starts, not the one still running.
    const auto updated = updater.relaunch_target();
    std::string exe = updated ? updated->string() : own_executable();
    // The window class and the program name come from argv[0].
    std::string name = started_as(exe);
    std::vector<char*> argv{name.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    platform::sidecar::end_children_before_exec();
    logging::flush();
    // The new instance opens its own ports; nothing of this one may stay held.
    platform::descriptors::close_on_exec_from(3);
    ::execv(exe.c_str(), argv.data());
    TLOG_ERROR(System, "failed to restart the application: {}", std::strerror(errno));
    logging::flush();
    return 1;
}

}  // namespace app_lib::relaunch
