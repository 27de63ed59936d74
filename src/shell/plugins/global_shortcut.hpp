// The "global-shortcut" plugin: registered without shortcuts; the page registers its own,
// held by the desktop's global key grabs, and hears them on the channel it passes.
#pragma once

#include <map>
#include <mutex>

#include "shell/app.hpp"

namespace shell::plugins {

class GlobalShortcutPlugin : public Plugin {
  public:
    std::string_view name() const override { return "global-shortcut"; }
    void commands(CommandTable& table) override;
    base::Status setup(App& app) override;

  private:
    struct Entry {
        std::string text;  // as the page wrote it
        std::uint64_t id = 0;
    };

    std::mutex mutex_;
    App* app_ = nullptr;
    std::uint64_t next_id_ = 1;
    std::map<Accelerator, Entry> registered_;
};

}  // namespace shell::plugins
