// The "deep-link" plugin of the desktop shell. Links arrive as the event "deep-link://new-url".
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class DeepLinkPlugin : public Plugin {
  public:
    std::string_view name() const override { return "deep-link"; }
};

}  // namespace shell::plugins
