#include "lib/relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/updater.hpp"
#include "lib/server.hpp"
#include "logging/log.hpp"
#include "logging/pipeline.hpp"
#include "platform/descriptors.hpp"

namespace app_lib::relaunch {

int exec_self() {
    std::vector<std::string> args = app_lib::server::command_line_args();
    // After an installed update the new executable starts, not the one still running.
    const auto updated = core::updater::relaunch_target();
    std::string exe = updated ? updated->string() : std::string("/proc/self/exe");
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    logging::flush();
    // The new instance opens its own ports; nothing of this one may stay held.
    platform::descriptors::close_on_exec_from(3);
    ::execv(exe.c_str(), argv.data());
    TLOG_ERROR(System, "failed to restart the application: {}", std::strerror(errno));
    logging::flush();
    return 1;
}

}  // namespace app_lib::relaunch
