// The main window "main": its configuration, the theme it is painted in before the page
// draws, and its creation.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "shell/window.hpp"

namespace config::config {
class Config;
}

namespace app_lib::resolve::window {

inline constexpr const char* kDarkBackground = "#2E303D";
inline constexpr const char* kLightBackground = "#F5F5F5";

// What the settings' `theme_mode` gives the window: the mode text for the page, the
// window theme (none: follow the system) and the background colour. `system_light` is
// the desktop's preference, read only for a mode other than "dark" and "light".
struct ThemeChoice {
    std::string mode;
    std::optional<shell::WindowTheme> theme;
    std::string background;
    bool operator==(const ThemeChoice&) const = default;
};
ThemeChoice choose_theme(const std::optional<std::string>& theme_mode,
                         const std::optional<bool>& system_light);

// The script that paints the page in the theme before the interface's code runs.
std::string initialization_script(const std::string& mode);

// Fixed size limits and the start page ("/" when unset), hidden until the page loaded.
shell::WindowConfig main_window_config(const std::optional<std::string>& start_page = {});

// Builds "main" from the latest settings; false with should_create false (nothing is
// read then) or when building failed (logged), e.g. because "main" exists already.
boost::asio::awaitable<bool> create_main_window(config::config::Config& configuration,
                                                bool should_create);

}  // namespace app_lib::resolve::window
