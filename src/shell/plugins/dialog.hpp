// The "dialog" plugin of the desktop shell.
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class DialogPlugin : public Plugin {
  public:
    std::string_view name() const override { return "dialog"; }
};

}  // namespace shell::plugins
