// The window of headless mode: nothing is shown, but the page that the browser opens in
// its place gets the answers and events a real window would give.
#pragma once

#include <functional>
#include <mutex>

#include "shell/window.hpp"

namespace shell {

class HeadlessWindow final : public Window {
  public:
    using EventSink = std::function<void(Window&, const WindowEvent&)>;
    // The size a maximised or full-screen window takes.
    static constexpr WindowSize kScreen{1920, 1080};

    HeadlessWindow(const WindowConfig& config, EventSink sink);

    const std::string& label() const override { return label_; }
    void show() override;
    void hide() override;
    void set_focus() override;
    // Asks like the user's close button; unless a handler keeps it, the window is gone.
    void close() override;
    void destroy() override;
    bool is_visible() const override;
    void* native_webview() const override { return nullptr; }

    WindowStatus status() const override;
    void set_minimized(bool on) override;
    void set_maximized(bool on) override;
    void set_fullscreen(bool on) override;
    void set_decorations(bool on) override;
    void set_always_on_top(bool on) override;
    void set_resizable(bool on) override;
    void set_minimizable(bool on) override;
    void set_maximizable(bool on) override;
    void set_closable(bool on) override;
    void set_skip_taskbar(bool on) override;
    void set_title(const std::string& title) override;
    void set_size(WindowSize size) override;
    void center() override {}
    void set_theme(std::optional<WindowTheme> theme) override;
    void start_dragging() override {}

    bool destroyed() const;

  private:
    // Reports a size change after the state lock is released.
    void resized_to(WindowSize before);

    std::string label_;
    EventSink sink_;
    mutable std::mutex mutex_;
    WindowStatus status_;
    WindowSize normal_;  // the size to return to from maximised or full screen
    bool destroyed_ = false;
};

}  // namespace shell
