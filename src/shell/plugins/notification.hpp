// The "notification" plugin of the desktop shell. Desktop notifications are shown by the
// notification module; the page's notification API is not replaced yet.
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class NotificationPlugin : public Plugin {
  public:
    std::string_view name() const override { return "notification"; }
};

}  // namespace shell::plugins
