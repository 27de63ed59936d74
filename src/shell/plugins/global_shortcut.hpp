// The "global-shortcut" plugin: registered without shortcuts; the hotkey module registers
// them at run time.
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class GlobalShortcutPlugin : public Plugin {
  public:
    std::string_view name() const override { return "global-shortcut"; }
};

}  // namespace shell::plugins
