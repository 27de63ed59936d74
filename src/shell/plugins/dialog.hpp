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
    // The page's alert and confirm as message dialogs; confirm answers a promise of the
    // choice, true for OK.
    std::string_view page_script() const override;

  private:
    App* app_ = nullptr;
};

}  // namespace shell::plugins
