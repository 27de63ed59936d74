#include "shell/plugins/sysinfo.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "platform/elevation.hpp"

namespace shell::plugins {

namespace {

// PRETTY_NAME of os-release, unquoted.
std::string os_long_name() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("PRETTY_NAME=")) continue;
            std::string v = line.substr(12);
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            if (!v.empty()) return v;
        }
    }
    return "Null";
}

}  // namespace

cmd::system::Platform read_system_info(std::string app_version, bool elevated) {
    cmd::system::Platform info;
    info.system_name = "Linux";
    info.system_version = os_long_name();
    struct utsname u {};
    if (::uname(&u) == 0) {
        info.system_kernel_version = u.release;
        info.system_arch = u.machine;
    } else {
        info.system_kernel_version = "Null";
    }
    info.app_version = std::move(app_version);
    info.start_time = base::steady_now();
    info.is_admin = elevated;
    return info;
}

base::Status SysinfoPlugin::setup(App& app) {
    const auto& v = app.context().package.version;
    std::string version = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
    if (!v.pre.empty()) version += "-" + v.pre;
    auto state = std::make_shared<cmd::system::PlatformState>(
        read_system_info(std::move(version), platform::is_elevated()));
    app.manage(state);
    record_.set(std::move(state));
    return {};
}

}  // namespace shell::plugins
