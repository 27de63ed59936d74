// The "shell" plugin of the desktop shell. Only opening a web, mail or phone address is
// built; the page's policy grants none of its operations, and running programs is not
// offered at all.
#pragma once

#include <string_view>

#include "shell/app.hpp"

namespace platform {
class Opener;
}

namespace shell::plugins {

// The plugin's own open scope: "mailto:", "tel:", "http://" or "https://" followed by a
// word character and more.
bool shell_openable(std::string_view url);

class ShellPlugin : public Plugin {
  public:
    // The addresses go to `opener`.
    explicit ShellPlugin(platform::Opener& opener) : opener_(opener) {}
    std::string_view name() const override { return "shell"; }
    void commands(CommandTable& table) override;

  private:
    platform::Opener& opener_;
};

}  // namespace shell::plugins
