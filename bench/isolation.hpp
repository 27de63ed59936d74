// What keeps an application a bench starts apart from every other on the machine, as the
// browser tests' harness keeps its own: configuration and cache homes of its own, the
// machine-wide core lock, the service registry and socket inside its work directory, the
// scan for running cores limited to the bench's own children, and a free mixed port.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/ports.hpp"

namespace bench {

// The variables a bench sets itself and so never takes from its own environment.
inline bool set_by_isolation(std::string_view kv) {
    for (const char* d : {"XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "TARNWICK_"})
        if (kv.starts_with(d)) return true;
    return false;
}

inline std::vector<std::string> isolation_env(const std::filesystem::path& work) {
    return {"XDG_CONFIG_HOME=" + (work / "config").string(),
            "XDG_CACHE_HOME=" + (work / "cache").string(),
            "TARNWICK_COORDINATION_DIR=" + work.string(),
            "TARNWICK_SERVICE_REGISTRY=" + (work / "service-registry.json").string(),
            "TARNWICK_SERVICE_SOCKET=" + (work / "svc.sock").string(),
            "TARNWICK_PROCESS_SCOPE=" + std::to_string(::getpid())};
}

// Others on this machine use the default mixed port; no update check asks the internet.
// `settings` are further lines of the settings file.
inline void isolate_app_home(const std::filesystem::path& app_home,
                             std::string_view settings = {}) {
    std::filesystem::create_directories(app_home);
    std::ofstream(app_home / "config.yaml")
        << "mixed-port: " << tw_test::free_loopback_port() << "\n";
    std::ofstream(app_home / "pelmar.yaml") << settings << "auto_check_update: false\n";
}

}  // namespace bench
