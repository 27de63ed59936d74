// The "fs" plugin of the desktop shell: the page's file access. Every path is checked
// against the scopes the permission policy hands over, both as written and with its
// symbolic links resolved, before anything is read or written.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "shell/app.hpp"
#include "shell/permissions.hpp"

namespace shell::plugins {

// The absolute path an operation may touch: the text (a path or a file: URL) has no ".."
// part and both it and its real location (links resolved; for `follow_last` false, the
// last part is left as it is) lie inside the scopes. The real location comes back.
base::Result<std::filesystem::path> path_in_scope(std::string_view text,
                                                  const std::vector<permissions::Scope>& scopes,
                                                  const permissions::PathVars& vars,
                                                  bool follow_last = true);

class FsPlugin : public Plugin {
  public:
    explicit FsPlugin(permissions::PathVars vars = {}) : vars_(std::move(vars)) {}
    std::string_view name() const override { return "fs"; }
    void commands(CommandTable& table) override;

  private:
    permissions::PathVars vars_;
};

}  // namespace shell::plugins
