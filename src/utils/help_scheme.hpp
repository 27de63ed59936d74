// Makes the desktop start this executable for links of the scheme "ruruv", for the current
// user only: a desktop entry under $XDG_DATA_HOME/applications that names the running
// executable, registered as the scheme's handler when the desktop's tools are there.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace utils::help {

inline constexpr std::string_view kSchemeDesktopFile = "tarnwick-url-scheme.desktop";
inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/ruruv";

// Blocking; writes the entry anew at every start so it follows the executable.
base::Status register_url_scheme();

// The entry's text for an executable path.
std::string scheme_desktop_entry(const std::filesystem::path& executable);

// ---- Seams ----
// Runs an outside program (argv[0] looked up in PATH) and gives its exit code; fails when
// it cannot be started. Tests record instead.
using CommandRunner = std::function<base::Result<int>(const std::vector<std::string>& argv)>;
void set_command_runner(CommandRunner runner);
// The executable to register (tests); nullopt: the running one.
void set_executable_override(std::optional<std::filesystem::path> path);

}  // namespace utils::help
