// Showing folders and opening files with the desktop's default handlers. Paths go to the
// handler as one argument each; nothing passes through a shell.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// Records every request; failures can be set per kind of call.
class RecordingOpener final : public Opener {
  public:
    struct Call {
        std::string kind;  // "show_folder" or "open"
        std::filesystem::path path;
        std::optional<std::string> verb;
        bool operator==(const Call&) const = default;
    };

    base::Status show_folder(const std::filesystem::path& dir) override;
    base::Status open(const std::filesystem::path& path, std::optional<std::string> verb) override;

    std::vector<Call> calls() const;
    void fail_show_folder(std::optional<std::string> message);
    void fail_open(std::optional<std::string> message);

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::optional<std::string> show_error_;
    std::optional<std::string> open_error_;
};

}  // namespace platform
