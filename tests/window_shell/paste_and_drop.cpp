// The real application window under Xvfb, on the profiles page: text put on the GTK
// clipboard is pasted into the import field by the page's paste button, and a profile file
// dragged from another window and dropped on the main window (pointer moved by XTest, the
// drag going through X's own drag-and-drop protocol) is imported.
//   paste_and_drop
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "lib.hpp"
#include "lib/application.hpp"
#include "shell/app.hpp"

// After the project's headers: X's own define names (Status) they use.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kClipboardText = "https://example.com/subscribe?token=xvfb";

struct State {
    shell::App* app = nullptr;
    WebKitWebView* view = nullptr;
    fs::path profile_file;  // the file dropped
    fs::path profiles_yaml;
    bool asked = false;
    int drop_ticks = 0;
    std::vector<std::pair<int, int>> path;  // pointer positions of the drag
    std::size_t step = 0;
};

void fail(State* st, int code, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    st->app->exit(code);
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens the profiles page, presses the paste button and answers the import field's value.
constexpr const char* kPaste = R"JS(
const until = (check, what) => new Promise((resolve, reject) => {
  const started = Date.now();
  const tick = () => {
    if (document.querySelector('[data-testid="bridge-error"]')) return reject(new Error('bridge error'));
    const v = check();
    if (v) return resolve(v);
    if (Date.now() - started > 30000) return reject(new Error('timed out: ' + what));
    setTimeout(tick, 20);
  };
  tick();
});
const nav = await until(() => document.querySelector('[data-testid="nav-menu"] [data-path="/profile"]'), 'navigation');
nav.click();
const field = await until(() => document.querySelector('[data-testid="import-url"]'), 'import field');
const button = field.closest('.MuiInputBase-root').querySelector('button');
if (!button) throw new Error('no paste button');
button.click();
return await until(() => field.value, 'pasted text');
)JS";

constexpr const char* kStillThePage = R"JS(
return location.protocol + ' ' + (document.querySelector('[data-testid="import-url"]') ? 'page' : 'gone');
)JS";

gboolean drag_step(gpointer p);

void on_page_checked(GObject* view, GAsyncResult* res, gpointer p) {
    auto* st = static_cast<State*>(p);
    GError* err = nullptr;
    JSCValue* v =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
    if (v == nullptr) return fail(st, 7, std::string("page gone: ") + (err ? err->message : "?"));
    char* text = jsc_value_to_string(v);
    const std::string answer = text;
    g_free(text);
    g_object_unref(v);
    if (answer != "http: page")
        return fail(st, 8, "the web view left the interface after the drop: " + answer);
    std::printf("dropped profile imported; the page stayed\n");
    st->app->exit(0);
}

// Waits for the dropped file to show up in the profile list.
gboolean watch_import(gpointer p) {
    auto* st = static_cast<State*>(p);
    if (read(st->profiles_yaml).find("name: dropped-profile") != std::string::npos) {
        webkit_web_view_call_async_javascript_function(
            st->view, kStillThePage, -1, nullptr, nullptr, nullptr, nullptr, on_page_checked, st);
        return G_SOURCE_REMOVE;
    }
    if (++st->drop_ticks > 1500) {
        fail(st, 6, "the dropped profile was not imported:\n" + read(st->profiles_yaml));
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                      gpointer p) {
    auto* st = static_cast<State*>(p);
    gchar* uri = g_filename_to_uri(st->profile_file.c_str(), nullptr, nullptr);
    gchar* uris[] = {uri, nullptr};
    gtk_selection_data_set_uris(data, uris);
    g_free(uri);
}

// A small window elsewhere on the screen that offers the profile file as a drag source.
GtkWidget* drag_source(State* st) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(win), 120, 80);
    gtk_window_move(GTK_WINDOW(win), 1100, 40);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("profile"));
    gtk_container_add(GTK_CONTAINER(win), box);
    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), st);
    gtk_widget_show_all(win);
    return win;
}

// One pointer step of the drag, through XTest: press on the source, move across in small
// steps (GTK starts the drag past its threshold), release over the main window.
gboolean drag_step(gpointer p) {
    auto* st = static_cast<State*>(p);
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    if (st->step >= st->path.size()) {
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
        g_timeout_add(20, watch_import, st);
        return G_SOURCE_REMOVE;
    }
    const auto [x, y] = st->path[st->step];
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    if (st->step == 0) {
        XFlush(dpy);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    }
    XFlush(dpy);
    ++st->step;
    return G_SOURCE_CONTINUE;
}

void on_pasted(GObject* view, GAsyncResult* res, gpointer p) {
    auto* st = static_cast<State*>(p);
    GError* err = nullptr;
    JSCValue* v =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
    if (v == nullptr)
        return fail(st, 4, std::string("paste failed: ") + (err ? err->message : "?"));
    char* text = jsc_value_to_string(v);
    const std::string pasted = text;
    g_free(text);
    g_object_unref(v);
    if (pasted != kClipboardText) return fail(st, 5, "the import field holds: " + pasted);
    std::printf("pasted into the import field: %s\n", pasted.c_str());

    drag_source(st);
    // Where the main window's web view lies on the screen.
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(st->view)), &ox, &oy);
    const int tx = ox + 300;
    const int ty = oy + 300;
    const int sx = 1160;
    const int sy = 80;
    for (int i = 0; i <= 20; ++i)
        st->path.emplace_back(sx + (tx - sx) * i / 20, sy + (ty - sy) * i / 20);
    // Shown windows need a moment to be mapped before the pointer reaches them.
    g_timeout_add(
        300,
        +[](gpointer p) -> gboolean {
            g_timeout_add(40, drag_step, p);
            return G_SOURCE_REMOVE;
        },
        st);
}

void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer p) {
    auto* st = static_cast<State*>(p);
    if (ev != WEBKIT_LOAD_FINISHED || st->asked) return;
    st->asked = true;
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(board, kClipboardText, -1);
    webkit_web_view_call_async_javascript_function(view, kPaste, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_pasted, st);
}

}  // namespace

int main() {
    char data_home[] = "/tmp/tw-paste-drop-XXXXXX";
    if (::mkdtemp(data_home) == nullptr) return 2;
    ::setenv("XDG_DATA_HOME", data_home, 1);
    State st;
    st.profile_file = fs::path(data_home) / "dropped-profile.yaml";
    std::ofstream(st.profile_file) << "proxies: []\nproxy-groups: []\nrules:\n  - MATCH,DIRECT\n";
    const fs::path app_home = fs::path(data_home) / "org.tarnwick.desktop.tarnwickproxymanager";
    fs::create_directories(app_home);
    // The update check starts 10 s in and asks the release server on the internet; an exit
    // during it waits for that request, up to its own time limit.
    std::ofstream(app_home / "pelmar.yaml") << "auto_check_update: false\n";
    app_lib::Application application(2);
    base::Runtime& runtime = application.runtime();
    base::set_global_runtime(runtime);
    auto app = app_lib::build_app(runtime, application);
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().chained().c_str());
        return 1;
    }
    st.app = app->get();
    st.profiles_yaml = app_home / "profiles.yaml";
    struct Watch {
        State* st;
        int ticks = 0;
    } watch{&st};
    g_timeout_add(
        20,
        +[](gpointer p) -> gboolean {
            auto* w = static_cast<Watch*>(p);
            shell::Window* window = w->st->app->get_window("main");
            if (window != nullptr) {
                auto* view = WEBKIT_WEB_VIEW(window->native_webview());
                w->st->view = view;
                g_signal_connect(view, "load-changed", G_CALLBACK(on_load), w->st);
                if (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr)
                    on_load(view, WEBKIT_LOAD_FINISHED, w->st);
                return G_SOURCE_REMOVE;
            }
            if (++w->ticks > 1500) {
                fail(w->st, 1, "no main window (is there a display?)");
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &watch);
    const int code = (*app)->run();
    // As the application's own run does: its services end while the runtime runs.
    application.stop();
    runtime.shutdown();
    app->reset();
    std::error_code ec;
    fs::remove_all(data_home, ec);
    return code;
}
