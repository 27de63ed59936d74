// The "notification" plugin of the desktop shell: the page's notifications go to the
// desktop through the notification module's notifier. On this desktop permission is
// always granted, as on Windows.
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class NotificationPlugin : public Plugin {
  public:
    std::string_view name() const override { return "notification"; }
    void commands(CommandTable& table) override;
    // The page's Notification, shown through "notify"; permission is always granted.
    std::string_view page_script() const override;
};

}  // namespace shell::plugins
