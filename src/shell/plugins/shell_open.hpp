// The "shell" plugin of the desktop shell.
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class ShellPlugin : public Plugin {
  public:
    std::string_view name() const override { return "shell"; }
};

}  // namespace shell::plugins
