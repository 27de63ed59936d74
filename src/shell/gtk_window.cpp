#include "shell/gtk_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::gtk {

namespace {

class GtkShellWindow final : public Window {
  public:
    GtkShellWindow(std::string label, EventSink sink)
        : label_(std::move(label)), sink_(std::move(sink)) {}
    ~GtkShellWindow() override {
        if (window_ != nullptr) {
            g_signal_handlers_disconnect_by_data(window_, this);
            gtk_widget_destroy(window_);
        }
    }

    const std::string& label() const override { return label_; }
    void show() override {
        if (window_) gtk_widget_show_all(window_);
    }
    void hide() override {
        if (window_) gtk_widget_hide(window_);
    }
    void set_focus() override {
        if (window_) gtk_window_present(GTK_WINDOW(window_));
    }
    // Goes through the close request like the user's close button, but synchronously, so
    // the caller knows the outcome when it returns.
    void close() override {
        if (window_ == nullptr) return;
        WindowEvent ev{WindowEvent::Kind::CloseRequested};
        sink_(*this, ev);
        if (!*ev.prevent_close && window_ != nullptr) gtk_widget_destroy(window_);
    }
    bool is_visible() const override {
        return window_ != nullptr && gtk_widget_get_visible(window_);
    }
    void* native_webview() const override { return webview_; }

    std::optional<WindowGeometry> geometry() const override {
        if (window_ == nullptr) return std::nullopt;
        WindowGeometry g;
        gtk_window_get_position(GTK_WINDOW(window_), &g.x, &g.y);
        gtk_window_get_size(GTK_WINDOW(window_), &g.width, &g.height);
        g.maximized = gtk_window_is_maximized(GTK_WINDOW(window_));
        g.visible = gtk_widget_get_visible(window_);
        g.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
        GdkWindow* gdk = gtk_widget_get_window(window_);
        g.fullscreen = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return g;
    }
    void apply_geometry(const WindowGeometry& g) override {
        if (window_ == nullptr) return;
        if (g.width > 0 && g.height > 0) gtk_window_resize(GTK_WINDOW(window_), g.width, g.height);
        gtk_window_move(GTK_WINDOW(window_), g.x, g.y);
        gtk_window_set_decorated(GTK_WINDOW(window_), g.decorated);
        if (g.maximized) gtk_window_maximize(GTK_WINDOW(window_));
        if (g.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
    }

    void build(const WindowConfig& c, const std::string& url) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), c.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), c.width, c.height);
        gtk_window_set_decorated(GTK_WINDOW(window_), c.decorations);
        if (c.min_width > 0 || c.min_height > 0)
            gtk_widget_set_size_request(window_, c.min_width, c.min_height);

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        if (c.init_script) {
            WebKitUserScript* script = webkit_user_script_new(
                c.init_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm, script);
            webkit_user_script_unref(script);
        }
        webview_ =
            GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
        g_object_unref(ucm);
        GdkRGBA bg;
        if (gdk_rgba_parse(&bg, c.background.c_str())) {
            webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(webview_), &bg);
        }
        gtk_container_add(GTK_CONTAINER(window_), webview_);

        g_signal_connect(window_, "delete-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             auto* w = static_cast<GtkShellWindow*>(self);
                             WindowEvent ev{WindowEvent::Kind::CloseRequested};
                             w->sink_(*w, ev);
                             return *ev.prevent_close ? TRUE : FALSE;
                         }),
                         this);
        g_signal_connect(window_, "focus-in-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             auto* w = static_cast<GtkShellWindow*>(self);
                             w->sink_(*w, WindowEvent{WindowEvent::Kind::Focused, true});
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window_, "focus-out-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             auto* w = static_cast<GtkShellWindow*>(self);
                             w->sink_(*w, WindowEvent{WindowEvent::Kind::Focused, false});
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* w = static_cast<GtkShellWindow*>(self);
                             w->window_ = nullptr;
                             w->webview_ = nullptr;
                             w->sink_(*w, WindowEvent{WindowEvent::Kind::Destroyed});
                         }),
                         this);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview_), url.c_str());
        if (c.visible) gtk_widget_show_all(window_);
    }

  private:
    std::string label_;
    EventSink sink_;
    GtkWidget* window_ = nullptr;
    GtkWidget* webview_ = nullptr;
};

}  // namespace

base::Result<std::unique_ptr<Window>> create_window(const WindowConfig& config,
                                                    const std::string& url, EventSink sink) {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    if (!ready) return base::fail("cannot open a display for the window");
    auto w = std::make_unique<GtkShellWindow>(config.label, std::move(sink));
    w->build(config, url);
    return std::unique_ptr<Window>(std::move(w));
}

}  // namespace shell::gtk
