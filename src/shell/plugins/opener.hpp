// The "opener" plugin: opens web, mail and phone addresses with the desktop's handler.
#pragma once

#include <string_view>

#include "shell/app.hpp"

namespace platform {
class Opener;
}

namespace shell::plugins {

// http:, https:, mailto: and tel: only.
bool openable_url(std::string_view url);

class OpenerPlugin : public Plugin {
  public:
    // The addresses go to `opener`.
    explicit OpenerPlugin(platform::Opener& opener) : opener_(opener) {}
    std::string_view name() const override { return "opener"; }
    void commands(CommandTable& table) override;
    // Primary-button clicks on links to a new window, or with Ctrl or Shift held, open web,
    // mail and phone addresses with the system's handler, not in the web view.
    std::string_view page_script() const override;

  private:
    platform::Opener& opener_;
};

}  // namespace shell::plugins
