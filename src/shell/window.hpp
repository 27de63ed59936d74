// Windows of the desktop shell and the events they report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace shell {

enum class WindowTheme { Light, Dark };

struct WindowConfig {
    std::string label;
    std::string title;
    std::string path = "/";  // of the embedded interface
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool visible = true;
    bool decorations = true;
    std::string background = "#F5F5F5";
    std::optional<std::string> init_script;  // runs before the page's own scripts
    // Shown and focused each time the page has finished loading.
    bool show_when_loaded = false;
    // None: the system's preference.
    std::optional<WindowTheme> theme;
    // The window's icon: this name from the desktop's icon theme when the theme has it, else
    // this PNG picture (static data, not copied).
    std::string icon_name;
    std::span<const std::uint8_t> icon_png;
};

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Focused, Destroyed, Resized, ThemeChanged, DragDrop } kind;
    bool focused = false;
    // CloseRequested only: set to keep the window open.
    std::shared_ptr<bool> prevent_close = std::make_shared<bool>(false);
    WindowSize size{};                       // Resized
    WindowTheme theme = WindowTheme::Light;  // ThemeChanged
    // DragDrop: the local paths of the files dropped on the window, and where (in the
    // window's own coordinates).
    std::vector<std::string> paths;
    int x = 0;
    int y = 0;
};

// One consistent reading of a window's state.
struct WindowStatus {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    bool decorated = true;
    bool always_on_top = false;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    std::string title;
    WindowTheme theme = WindowTheme::Light;
    WindowSize inner{};
    WindowSize outer{};
    double scale_factor = 1.0;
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

// Every operation runs on the main thread.
class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_focus() = 0;
    virtual void close() = 0;
    // Gone at once, without a close request; its resources are freed. A window that
    // cannot be destroyed ignores it.
    virtual void destroy() {}
    virtual bool is_visible() const = 0;
    // Size, position and states; nothing where the toolkit cannot say.
    virtual std::optional<WindowGeometry> geometry() const { return std::nullopt; }
    virtual void apply_geometry(const WindowGeometry& /*g*/) {}
    // The platform web view (WebKitWebView*), for code that must reach the toolkit; null
    // for a window without one.
    virtual void* native_webview() const = 0;

    // The window plugin's operations; a window that cannot do one ignores it.
    virtual WindowStatus status() const {
        WindowStatus s;
        s.visible = is_visible();
        return s;
    }
    virtual void set_minimized(bool /*on*/) {}
    virtual void set_maximized(bool /*on*/) {}
    virtual void set_fullscreen(bool /*on*/) {}
    virtual void set_decorations(bool /*on*/) {}
    virtual void set_always_on_top(bool /*on*/) {}
    virtual void set_resizable(bool /*on*/) {}
    virtual void set_minimizable(bool /*on*/) {}
    virtual void set_maximizable(bool /*on*/) {}
    virtual void set_closable(bool /*on*/) {}
    virtual void set_skip_taskbar(bool /*on*/) {}
    virtual void set_title(const std::string& /*title*/) {}
    virtual void set_size(WindowSize /*size*/) {}
    virtual void center() {}
    // None: follow the system's preference.
    virtual void set_theme(std::optional<WindowTheme> /*theme*/) {}
    // Moves the window with the pointer until the button is released.
    virtual void start_dragging() {}
};

}  // namespace shell
