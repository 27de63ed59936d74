#include "config/app_home.hpp"

#include <cstdlib>
#include <mutex>

namespace config {

namespace {
std::mutex g_mutex;
std::optional<std::filesystem::path> g_override;
constexpr const char* kIdentifier = "io.github.tarnwick.desktop";
}  // namespace

void set_app_home_override(std::optional<std::filesystem::path> home) {
    std::lock_guard lock(g_mutex);
    g_override = std::move(home);
}

base::Result<std::filesystem::path> app_home_dir() {
    {
        std::lock_guard lock(g_mutex);
        if (g_override) return *g_override;
    }
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / kIdentifier;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / kIdentifier;
    return base::fail("Failed to get the app home directory");
}

}  // namespace config
