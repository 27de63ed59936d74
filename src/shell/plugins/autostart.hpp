// The "autostart" plugin: start-up registration as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop) that runs this executable with no
// extra arguments. Commands "enable", "disable" and "is_enabled".
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "shell/app.hpp"

namespace shell::plugins {

class AutostartPlugin : public Plugin {
  public:
    // `identifier` names the entry; `executable` is what it runs.
    AutostartPlugin(std::string identifier, std::filesystem::path executable)
        : identifier_(std::move(identifier)), executable_(std::move(executable)) {}
    std::string_view name() const override { return "autostart"; }
    void commands(CommandTable& table) override;

    std::filesystem::path entry_path() const;
    std::string entry_text() const;
    // Writes the entry whole (also over one the desktop turned off); blocking.
    base::Status enable() const;
    base::Status disable() const;
    // The entry exists and the desktop has not hidden or turned it off.
    bool is_enabled() const;
    // The entry's Exec line runs exactly this executable, with no arguments.
    bool runs_this_executable() const;

  private:
    std::string identifier_;
    std::filesystem::path executable_;
};

}  // namespace shell::plugins
