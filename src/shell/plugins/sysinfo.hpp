// The system-information plugin: at setup it records the system, the application version,
// the start instant and whether the process is elevated, as managed state.
#pragma once

#include <chrono>
#include <string>

#include "shell/app.hpp"

namespace shell::plugins {

struct SystemInfo {
    std::string system_name;
    std::string system_version;
    std::string kernel_version;
    std::string arch;
    std::string app_version;
    std::string running_mode = "NotRunning";
    std::chrono::steady_clock::time_point start_time;
    bool is_admin = false;
};

// The operating system's own description; "Null" for what cannot be read.
SystemInfo read_system_info(std::string app_version, bool elevated);

class SysinfoPlugin : public Plugin {
  public:
    std::string_view name() const override { return "tarnwick_sysinfo"; }
    base::Status setup(App& app) override;
};

}  // namespace shell::plugins
