// The system-information plugin: at setup it records the system, the application version,
// the start instant and whether the process is elevated, as managed state that the system
// commands read.
#pragma once

#include <string>

#include "cmd/system.hpp"
#include "shell/app.hpp"

namespace shell::plugins {

// The operating system's own description; "Null" for what cannot be read.
cmd::system::Platform read_system_info(std::string app_version, bool elevated);

class SysinfoPlugin : public Plugin {
  public:
    explicit SysinfoPlugin(cmd::system::PlatformRecord& record) noexcept : record_(record) {}
    std::string_view name() const override { return "tarnwick_sysinfo"; }
    base::Status setup(App& app) override;

  private:
    cmd::system::PlatformRecord& record_;
};

}  // namespace shell::plugins
