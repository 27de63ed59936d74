// Showing folders and opening files with the desktop's default handlers. Paths go to the
// handler as one argument each; nothing passes through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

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

// xdg-open, awaited for a bounded time: an exit within it with a failure status is the
// failure's message; a launcher still running then (a handler kept in its foreground) counts
// as opened and is reaped in the background. Blocks the caller for at most `answer_wait`.
class XdgOpener final : public Opener {
  public:
    struct Options {
        std::string program = "xdg-open";
        std::chrono::milliseconds answer_wait{2000};
    };
    XdgOpener() = default;
    explicit XdgOpener(Options options) : options_(std::move(options)) {}

    base::Status show_folder(const std::filesystem::path& dir) override;
    base::Status open(const std::filesystem::path& path, std::optional<std::string> verb) override;

  private:
    Options options_;
};

}  // namespace platform
