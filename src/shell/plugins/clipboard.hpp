// The "clipboard-manager" plugin of the desktop shell: the page reads and writes the
// clipboard's text through the application's desktop (GTK, or headless the stand-in).
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class ClipboardPlugin : public Plugin {
  public:
    std::string_view name() const override { return "clipboard-manager"; }
    void commands(CommandTable& table) override;
    base::Status setup(App& app) override;

  private:
    App* app_ = nullptr;
};

}  // namespace shell::plugins
