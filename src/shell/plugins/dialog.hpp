// The "dialog" plugin of the desktop shell: message boxes and the open and save dialogs,
// shown by the application's desktop (GTK, or headless the stand-in).
#pragma once

#include "shell/app.hpp"

namespace shell::plugins {

class DialogPlugin : public Plugin {
  public:
    std::string_view name() const override { return "dialog"; }
    void commands(CommandTable& table) override;
    base::Status setup(App& app) override;

  private:
    App* app_ = nullptr;
};

}  // namespace shell::plugins
