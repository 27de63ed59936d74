// What the back ends share inside the package.
#pragma once

#include <filesystem>

namespace netveil::windows {

// XDG_CONFIG_HOME, or ~/.config.
std::filesystem::path config_home();
bool is_kde_session();

}  // namespace netveil::windows
