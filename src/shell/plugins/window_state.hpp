// The "window-state" plugin: keeps every window's size, position and its maximised,
// visible, decorated and full-screen states in one JSON file, saved when a window is
// closed and given back when a window of that label is made again.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "shell/app.hpp"

namespace shell::plugins {

inline constexpr std::string_view kWindowStateFile = "window_state.json";

using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

// An unreadable or missing file reads as no states.
WindowStates read_window_states(const std::filesystem::path& file);
base::Status write_window_states(const std::filesystem::path& file, const WindowStates& states);

// The recorded states, kept as managed state of the application.
class WindowStateStore {
  public:
    explicit WindowStateStore(std::filesystem::path file);
    // Records the window's current state and writes the file.
    base::Status save(const Window& window);
    // Gives the window its recorded state, when there is one.
    void restore(Window& window) const;
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    WindowStates states_;
};

class WindowStatePlugin : public Plugin {
  public:
    explicit WindowStatePlugin(std::filesystem::path file) : file_(std::move(file)) {}
    std::string_view name() const override { return "window-state"; }
    // Loads the file and follows the windows' close requests.
    base::Status setup(App& app) override;

  private:
    std::filesystem::path file_;
};

}  // namespace shell::plugins
