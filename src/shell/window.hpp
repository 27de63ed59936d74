// Windows of the desktop shell and the events they report.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace shell {

struct WindowConfig {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool visible = true;
    bool decorations = true;
    std::string background = "#F5F5F5";
    std::optional<std::string> init_script;  // runs before the page's own scripts
};

struct WindowEvent {
    enum class Kind { CloseRequested, Focused, Destroyed } kind;
    bool focused = false;
    // CloseRequested only: set to keep the window open.
    std::shared_ptr<bool> prevent_close = std::make_shared<bool>(false);
};

// What the window-state plugin keeps of a window.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const WindowGeometry&) const = default;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_focus() = 0;
    virtual void close() = 0;
    virtual bool is_visible() const = 0;
    // Size, position and states; nothing where the toolkit cannot say.
    virtual std::optional<WindowGeometry> geometry() const { return std::nullopt; }
    virtual void apply_geometry(const WindowGeometry& /*g*/) {}
    // The platform web view (WebKitWebView*), for code that must reach the toolkit.
    virtual void* native_webview() const = 0;
};

}  // namespace shell
