// The "clipboard-manager" plugin of the desktop shell.
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class ClipboardPlugin : public Plugin {
  public:
    std::string_view name() const override { return "clipboard-manager"; }
};

}  // namespace shell::plugins
