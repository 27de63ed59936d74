// Showing folders and opening files with the desktop's default handlers. Paths go to the
// handler as one argument each; nothing passes through a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/seam.hpp"

namespace platform {

class Opener {
  public:
    virtual ~Opener() = default;
    // Shows an absolute directory in a file-manager window.
    virtual base::Status show_folder(const std::filesystem::path& dir) = 0;
    // Opens a path with the handler for its type; `verb` "explore" asks for a folder view.
    virtual base::Status open(const std::filesystem::path& path,
                              std::optional<std::string> verb) = 0;
};

// The opener of command functions and plugins in several layers: built in, xdg-open.
extern base::Seam<Opener> opener;

// xdg-open, started without waiting for the handler to finish.
class XdgOpener final : public Opener {
  public:
    base::Status show_folder(const std::filesystem::path& dir) override;
    base::Status open(const std::filesystem::path& path, std::optional<std::string> verb) override;
};

}  // namespace platform
