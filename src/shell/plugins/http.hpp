// The "http" plugin of the desktop shell.
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class HttpPlugin : public Plugin {
  public:
    std::string_view name() const override { return "http"; }
};

}  // namespace shell::plugins
