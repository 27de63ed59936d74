// The web-view window, built as a module of its own (shell/window_module.hpp): WebKitGTK
// and its libraries load only when a window is first made.
#include "shell/window_module.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace shell::gtk {

namespace {

class GtkShellWindow final : public Window {
  public:
    GtkShellWindow(std::string label, EventSink sink)
        : label_(std::move(label)), sink_(std::move(sink)) {}
    ~GtkShellWindow() override {
        if (GtkSettings* settings = gtk_settings_get_default())
            g_signal_handlers_disconnect_by_data(settings, this);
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
    void destroy() override {
        if (window_ != nullptr) gtk_widget_destroy(window_);
    }
    bool is_visible() const override {
        return window_ != nullptr && gtk_widget_get_visible(window_);
    }
    void* native_webview() const override { return webview_; }

    WindowStatus status() const override {
        WindowStatus s;
        if (window_ == nullptr) return s;
        GtkWindow* w = GTK_WINDOW(window_);
        s.visible = gtk_widget_get_visible(window_);
        s.minimized = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
        s.maximized = gtk_window_is_maximized(w);
        s.fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        s.focused = gtk_window_is_active(w);
        s.decorated = gtk_window_get_decorated(w);
        s.always_on_top = (state_ & GDK_WINDOW_STATE_ABOVE) != 0 || always_on_top_;
        s.resizable = gtk_window_get_resizable(w);
        s.minimizable = minimizable_;
        s.maximizable = maximizable_;
        s.closable = gtk_window_get_deletable(w);
        if (const char* t = gtk_window_get_title(w)) s.title = t;
        s.theme = current_theme();
        gtk_window_get_size(w, &s.inner.width, &s.inner.height);
        s.outer = s.inner;
        if (GdkWindow* gw = gtk_widget_get_window(window_)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gw, &frame);
            if (frame.width > 0 && frame.height > 0) s.outer = {frame.width, frame.height};
        }
        s.scale_factor = gtk_widget_get_scale_factor(window_);
        return s;
    }
    void set_minimized(bool on) override {
        if (window_ == nullptr) return;
        if (on && minimizable_) gtk_window_iconify(GTK_WINDOW(window_));
        if (!on) gtk_window_deiconify(GTK_WINDOW(window_));
    }
    void set_maximized(bool on) override {
        if (window_ == nullptr) return;
        if (on && maximizable_) gtk_window_maximize(GTK_WINDOW(window_));
        if (!on) gtk_window_unmaximize(GTK_WINDOW(window_));
    }
    void set_fullscreen(bool on) override {
        if (window_ == nullptr) return;
        if (on) {
            gtk_window_fullscreen(GTK_WINDOW(window_));
        } else {
            gtk_window_unfullscreen(GTK_WINDOW(window_));
        }
    }
    void set_decorations(bool on) override {
        if (window_) gtk_window_set_decorated(GTK_WINDOW(window_), on);
    }
    void set_always_on_top(bool on) override {
        always_on_top_ = on;
        if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    }
    void set_resizable(bool on) override {
        if (window_) gtk_window_set_resizable(GTK_WINDOW(window_), on);
    }
    // GTK has no per-window switch for these buttons; the operations honour the flags.
    void set_minimizable(bool on) override { minimizable_ = on; }
    void set_maximizable(bool on) override { maximizable_ = on; }
    void set_closable(bool on) override {
        if (window_) gtk_window_set_deletable(GTK_WINDOW(window_), on);
    }
    void set_skip_taskbar(bool on) override {
        if (window_) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), on);
    }
    void set_title(const std::string& title) override {
        if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    }
    void set_size(WindowSize size) override {
        if (window_) gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
    }
    // Once, on the monitor the window is on; later resizes keep their place.
    void center() override {
        if (window_ == nullptr) return;
        GdkWindow* gw = gtk_widget_get_window(window_);
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkMonitor* monitor =
            (gw && display) ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
        if (monitor == nullptr) {
            gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
            return;
        }
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int w = 0;
        int h = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
        gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - w) / 2,
                        area.y + (area.height - h) / 2);
    }
    void set_theme(std::optional<WindowTheme> theme) override {
        GtkSettings* settings = gtk_settings_get_default();
        if (settings == nullptr) return;
        if (!system_prefers_dark_) {
            gboolean dark = FALSE;
            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
            system_prefers_dark_ = dark != FALSE;
        }
        const bool dark = theme ? *theme == WindowTheme::Dark : *system_prefers_dark_;
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    }
    void start_dragging() override {
        if (window_ == nullptr) return;
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr) return;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    }
    std::optional<WindowGeometry> geometry() const override {
        if (window_ == nullptr) return std::nullopt;
        WindowGeometry g;
        gtk_window_get_position(GTK_WINDOW(window_), &g.x, &g.y);
        gtk_window_get_size(GTK_WINDOW(window_), &g.width, &g.height);
        g.maximized = gtk_window_is_maximized(GTK_WINDOW(window_));
        g.visible = gtk_widget_get_visible(window_);
        g.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
        GdkWindow* gdk = gtk_widget_get_window(window_);
        g.fullscreen =
            gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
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

    // The installed theme icon follows the desktop's theme and sizes; the embedded picture
    // stands in when it is not installed.
    void set_icon(const WindowConfig& c) {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        if (!c.icon_name.empty() && theme != nullptr &&
            gtk_icon_theme_has_icon(theme, c.icon_name.c_str())) {
            gtk_window_set_icon_name(GTK_WINDOW(window_), c.icon_name.c_str());
            return;
        }
        if (c.icon_png.empty()) return;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader == nullptr) return;
        const bool read =
            gdk_pixbuf_loader_write(loader, c.icon_png.data(), c.icon_png.size(), nullptr) != FALSE;
        const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
        if (read && closed) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
                gtk_window_set_icon(GTK_WINDOW(window_), icon);
        }
        g_object_unref(loader);
    }

    void build(const WindowConfig& c, const std::string& url) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), c.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), c.width, c.height);
        gtk_window_set_decorated(GTK_WINDOW(window_), c.decorations);
        if (c.min_width > 0 || c.min_height > 0)
            gtk_widget_set_size_request(window_, c.min_width, c.min_height);
        set_icon(c);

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
        // Files dragged onto the window become a drop event for the page; the web view
        // would otherwise open the file itself. Other drags (text, the page's own) stay
        // the web view's.
        g_signal_connect(webview_, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(webview_, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(webview_, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(webview_, "drag-data-received", G_CALLBACK(on_drag_data), this);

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
        g_signal_connect(
            window_, "window-state-event",
            G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                static_cast<GtkShellWindow*>(self)->state_ = e->new_window_state;
                return FALSE;
            }),
            this);
        g_signal_connect(window_, "configure-event",
                         G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                             auto* w = static_cast<GtkShellWindow*>(self);
                             WindowSize now;
                             gtk_window_get_size(GTK_WINDOW(widget), &now.width, &now.height);
                             if (now == w->last_size_) return FALSE;
                             w->last_size_ = now;
                             WindowEvent ev{WindowEvent::Kind::Resized};
                             ev.size = now;
                             w->sink_(*w, ev);
                             return FALSE;
                         }),
                         this);
        if (GtkSettings* settings = gtk_settings_get_default()) {
            reported_theme_ = current_theme();
            g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                             G_CALLBACK(on_theme_setting), this);
            g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting),
                             this);
        }
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* w = static_cast<GtkShellWindow*>(self);
                             w->window_ = nullptr;
                             w->webview_ = nullptr;
                             w->sink_(*w, WindowEvent{WindowEvent::Kind::Destroyed});
                         }),
                         this);
        if (c.show_when_loaded) {
            g_signal_connect(webview_, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                 if (event != WEBKIT_LOAD_FINISHED) return;
                                 auto* w = static_cast<GtkShellWindow*>(self);
                                 w->show();
                                 w->set_focus();
                             }),
                             this);
        }
        if (c.theme) set_theme(c.theme);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview_), url.c_str());
        if (c.visible) gtk_widget_show_all(window_);
    }

  private:
    static bool offers_files(GdkDragContext* ctx) {
        const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
        for (GList* t = gdk_drag_context_list_targets(ctx); t != nullptr; t = t->next) {
            if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
        }
        return false;
    }

    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, int, int, guint time,
                                   gpointer) {
        if (!offers_files(ctx)) return FALSE;
        gdk_drag_status(ctx, GDK_ACTION_COPY, time);
        return TRUE;
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer) {
        if (offers_files(ctx)) g_signal_stop_emission_by_name(widget, "drag-leave");
    }

    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time,
                                 gpointer self) {
        if (!offers_files(ctx)) return FALSE;
        auto* w = static_cast<GtkShellWindow*>(self);
        w->drop_pending_ = true;
        w->drop_x_ = x;
        w->drop_y_ = y;
        gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
        return TRUE;
    }

    static void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, int, int,
                             GtkSelectionData* data, guint, guint time, gpointer self) {
        auto* w = static_cast<GtkShellWindow*>(self);
        if (!w->drop_pending_) return;
        w->drop_pending_ = false;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        WindowEvent ev{WindowEvent::Kind::DragDrop};
        ev.x = w->drop_x_;
        ev.y = w->drop_y_;
        if (gchar** uris = gtk_selection_data_get_uris(data)) {
            for (gchar** u = uris; *u != nullptr; ++u) {
                // Only local files have a path; other addresses are left out.
                if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                    ev.paths.emplace_back(path);
                    g_free(path);
                }
            }
            g_strfreev(uris);
        }
        gtk_drag_finish(ctx, !ev.paths.empty(), FALSE, time);
        if (!ev.paths.empty()) w->sink_(*w, ev);
    }

    WindowTheme current_theme() const {
        GtkSettings* settings = gtk_settings_get_default();
        if (settings == nullptr) return WindowTheme::Light;
        gboolean dark = FALSE;
        gchar* name = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name,
                     nullptr);
        const bool dark_name = name != nullptr && g_str_has_suffix(name, "-dark");
        g_free(name);
        return (dark || dark_name) ? WindowTheme::Dark : WindowTheme::Light;
    }

    void report_theme() {
        const WindowTheme t = current_theme();
        if (t == reported_theme_) return;
        reported_theme_ = t;
        WindowEvent ev{WindowEvent::Kind::ThemeChanged};
        ev.theme = t;
        sink_(*this, ev);
    }

    static void on_theme_setting(GObject*, GParamSpec*, gpointer self) {
        static_cast<GtkShellWindow*>(self)->report_theme();
    }

    std::string label_;
    EventSink sink_;
    GtkWidget* window_ = nullptr;
    GtkWidget* webview_ = nullptr;
    GdkWindowState state_ = GdkWindowState(0);
    WindowSize last_size_{};
    WindowTheme reported_theme_ = WindowTheme::Light;
    std::optional<bool> system_prefers_dark_;
    bool always_on_top_ = false;
    bool drop_pending_ = false;
    int drop_x_ = 0;
    int drop_y_ = 0;
    bool minimizable_ = true;
    bool maximizable_ = true;
};

base::Result<std::unique_ptr<Window>> make_window(const WindowConfig& config,
                                                  const std::string& url, EventSink sink) {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    if (!ready) return base::fail("cannot open a display for the window");
    auto w = std::make_unique<GtkShellWindow>(config.label, std::move(sink));
    w->build(config, url);
    return std::unique_ptr<Window>(std::move(w));
}

void flip_inspector(void* webview) {
    auto* view = static_cast<WebKitWebView*>(webview);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr)
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
}

constexpr module::Api kApi{module::kAbi, sizeof(module::Api), &make_window, &flip_inspector};

}  // namespace

}  // namespace shell::gtk

extern "C" __attribute__((visibility("default"))) const void* tarnwick_window() {
    return &shell::gtk::kApi;
}
