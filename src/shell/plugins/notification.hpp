// The "notification" plugin of the desktop shell: the page's notifications go to the
// desktop through the notification module's notifier. On this desktop permission is
// always granted, as on Windows.
#pragma once

#include "core/notify/desktop.hpp"
#include "shell/app.hpp"

namespace shell::plugins {

class NotificationPlugin : public Plugin {
  public:
    explicit NotificationPlugin(core::notify::desktop::Desktop& desktop) : desktop_(desktop) {}
    std::string_view name() const override { return "notification"; }
    void commands(CommandTable& table) override;
    // The page's Notification, shown through "notify"; permission is always granted.
    std::string_view page_script() const override;

  private:
    core::notify::desktop::Desktop& desktop_;
};

}  // namespace shell::plugins
