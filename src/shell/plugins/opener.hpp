// The opener plugin: the page hands web addresses to the user's default browser
// ("plugin:opener|open_url"), within the URL scope the permission policy grants.
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class OpenerPlugin : public Plugin {
  public:
    std::string_view name() const override { return "opener"; }
    void commands(CommandTable& table) override;
};

}  // namespace shell::plugins
