// The "fs" plugin of the desktop shell. File access for the page stays within the permission
// tables.
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class FsPlugin : public Plugin {
  public:
    std::string_view name() const override { return "fs"; }
};

}  // namespace shell::plugins
