// Makes the desktop start this executable for links of the schemes "ruruv" and "tarnwick",
// for the current user only: a desktop entry under $XDG_DATA_HOME/applications that names
// the running executable, and its icon in the user's icon theme, registered as the schemes'
// handler when the desktop's tools are there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace utils::help {

// The program's name as the desktop sees its windows (their Wayland app id and X11 WM_CLASS
// name). A desktop shell shows a window with the icon of the desktop entry of that name, so
// the entry below is named after it.
inline constexpr std::string_view kAppId = "tarnwick";
inline constexpr std::string_view kSchemeDesktopFile = "tarnwick.desktop";
// The entry's name in earlier versions, removed where one was left: it claimed the same
// schemes.
inline constexpr std::string_view kFormerSchemeDesktopFile = "tarnwick-url-scheme.desktop";
inline constexpr std::string_view kSchemeMimeTypes[] = {"x-scheme-handler/ruruv",
                                                        "x-scheme-handler/tarnwick"};
// The entry's icon, a 64x64 PNG installed under this name.
inline constexpr std::string_view kSchemeIconName = "org.tarnwick.desktop.tarnwickproxymanager";

// Runs an outside program (argv[0] looked up in PATH) and gives its exit code; fails when
// it cannot be started.
using CommandRunner = std::function<base::Result<int>(const std::vector<std::string>& argv)>;

// What the registration runs and names; empty members mean the real ones (the desktop's
// tools, the running executable).
struct SchemeEnv {
    CommandRunner run;
    std::optional<std::filesystem::path> executable;
};

// Blocking; writes the entry and the icon (`icon_png`) anew at every start so they follow
// the executable.
base::Status register_url_scheme(std::span<const std::uint8_t> icon_png, const SchemeEnv& env = {});

// The entry's text for an executable path.
std::string scheme_desktop_entry(const std::filesystem::path& executable);

}  // namespace utils::help
