// The window plugin: the page reads and changes its window ("plugin:window|<command>"), and
// hears its resizes, focus, theme and close requests as "window://" events.
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class WindowPlugin : public Plugin {
  public:
    std::string_view name() const override { return "window"; }
    void commands(CommandTable& table) override;
    // Forwards the windows' events to their pages.
    base::Status setup(App& app) override;

  private:
    App* app_ = nullptr;
};

// The event names the page listens to.
inline constexpr std::string_view kResizedEvent = "window://resized";
inline constexpr std::string_view kFocusChangedEvent = "window://focus-changed";
inline constexpr std::string_view kThemeChangedEvent = "window://theme-changed";
inline constexpr std::string_view kCloseRequestedEvent = "window://close-requested";
// Files dropped on the window: {type: "drop", paths, position: {x, y}}.
inline constexpr std::string_view kDragDropEvent = "window://drag-drop";

}  // namespace shell::plugins
