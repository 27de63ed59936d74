// Opens the main window on the embedded interface, waits until the page has reached the
// backend both ways, and saves what the web view shows.
//   main_window_snapshot <out.png>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/runtime.hpp"
#include "core/notify/handle.hpp"
#include "lib.hpp"
#include "lib/application.hpp"
#include "shell/app.hpp"
#include "shell/local_files.hpp"

namespace {

struct State {
    shell::App* app;
    // The application's, whose exiting flag the close handling reads.
    core::notify::handle::Handle* notices;
    std::string out;
    // The page's address of an icon written into the app home before start.
    std::string probe_address;
    bool asked = false;
    int close_requests = 0;
};

constexpr const char* kWaitForReady = R"JS(
return await new Promise((resolve, reject) => {
  const check = () => {
    if (document.querySelector('[data-testid="bridge-error"]')) return reject(new Error('bridge error'));
    const overlay = document.getElementById('initial-loading-overlay');
    const faded = !overlay || getComputedStyle(overlay).opacity === '0';
    if (document.querySelector('[data-testid="nav-menu"] [data-path]') && faded) {
      // Two frames so that the final state is painted.
      return requestAnimationFrame(() => requestAnimationFrame(() => resolve(document.body.innerText)));
    }
    requestAnimationFrame(check);
  };
  check();
});
)JS";

// In the window as in the headless page: the plugins' page scripts ran before the
// interface, and the icons folder is served to the page.
constexpr const char* kPageChecks = R"JS(
const icon = await fetch(address);
return [
  typeof window.__TARNWICK_PAGE__,
  Notification.permission,
  String(window.alert).includes('plugin:dialog|message'),
  icon.status,
  icon.headers.get('content-type'),
  (await fetch('/local-file/etc/hostname')).status,
].join(' ');
)JS";
constexpr const char* kPageChecksExpected = "object granted true 200 image/png 404";

// A rendered page has text in a colour other than the background and is not all black.
int check_surface(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::set<std::uint32_t> colours;
    long black = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t px = row[x] & 0xffffff;
            if (colours.size() < 4096) colours.insert(px);
            black += px == 0;
        }
    }
    std::printf("snapshot %dx%d, %zu colours, %ld black pixels\n", w, h, colours.size(), black);
    if (w < 100 || h < 100) return 2;
    if (black * 2 > static_cast<long>(w) * h) return 3;
    if (colours.size() < 8) return 4;
    return 0;
}

void on_snapshot(GObject* view, GAsyncResult* res, gpointer p) {
    auto* st = static_cast<State*>(p);
    GError* err = nullptr;
    cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &err);
    if (s == nullptr) {
        std::fprintf(stderr, "snapshot failed: %s\n", err ? err->message : "?");
        st->app->exit(5);
        return;
    }
    cairo_surface_write_to_png(s, st->out.c_str());
    const int code = check_surface(s);
    cairo_surface_destroy(s);
    if (code != 0) {
        st->app->exit(code);
        return;
    }
    // The first close request is refused by the handler below; the second one ends the
    // window, and with the main window the application.
    // Not from inside the web view's own callback: closing destroys it.
    shell::App::run_on_main([st] {
        shell::Window* w = st->app->get_window("main");
        w->close();
        if (st->app->get_window("main") == nullptr || w->is_visible()) {
            std::fprintf(
                stderr,
                "a close request of the running application did not just hide the window\n");
            st->app->exit(8);
            return;
        }
        // While the application quits, a close request ends the main window.
        st->notices->set_exiting(true);
        w->close();
    });
}

void on_ready(GObject* view, GAsyncResult* res, gpointer p) {
    auto* st = static_cast<State*>(p);
    GError* err = nullptr;
    JSCValue* v =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
    if (v == nullptr) {
        std::fprintf(stderr, "page not ready: %s\n", err ? err->message : "?");
        st->app->exit(6);
        return;
    }
    char* text = jsc_value_to_string(v);
    std::printf("page text: %s\n", text);
    g_free(text);
    g_object_unref(v);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "address", "s", st->probe_address.c_str());
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view), kPageChecks, -1, g_variant_dict_end(&args), nullptr, nullptr,
        nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer p) {
            auto* st = static_cast<State*>(p);
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), res, &err);
            char* got = v != nullptr ? jsc_value_to_string(v) : nullptr;
            std::printf("page checks: %s\n", got ? got : (err ? err->message : "?"));
            const bool ok = got != nullptr && std::string(got) == kPageChecksExpected;
            g_free(got);
            if (v != nullptr) g_object_unref(v);
            if (!ok) {
                std::fprintf(stderr, "page checks: expected %s\n", kPageChecksExpected);
                st->app->exit(10);
                return;
            }
            webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                         WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, st);
        },
        st);
}

void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer p) {
    auto* st = static_cast<State*>(p);
    if (ev != WEBKIT_LOAD_FINISHED || st->asked) return;
    st->asked = true;
    webkit_web_view_call_async_javascript_function(view, kWaitForReady, -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_ready, st);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: main_window_snapshot <out.png>\n");
        return 2;
    }
    // Setup prepares an app home: keep it out of the user's own.
    char data_home[] = "/tmp/tw-snapshot-XXXXXX";
    if (::mkdtemp(data_home) != nullptr) ::setenv("XDG_DATA_HOME", data_home, 1);
    // The update check would ask the release server on the internet, and an exit during it
    // waits for that request.
    const std::filesystem::path app_home =
        std::filesystem::path(data_home) / "org.tarnwick.desktop.tarnwickproxymanager";
    std::error_code made;
    std::filesystem::create_directories(app_home, made);
    std::ofstream(app_home / "pelmar.yaml") << "auto_check_update: false\n";
    std::filesystem::create_directories(app_home / "icons", made);
    std::ofstream(app_home / "icons" / "probe.png", std::ios::binary)
        << std::string_view("\x89PNG\r\n\x1a\n-probe", 14);
    app_lib::Application application(2);
    base::Runtime& runtime = application.runtime();
    base::set_global_runtime(runtime);
    auto app = app_lib::build_app(runtime, application);
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().chained().c_str());
        return 1;
    }
    // The start-up sequence makes the main window once the loop runs.
    State st{app->get(), &application.notices(), argv[1],
             shell::local_files::address_of(app_home / "icons" / "probe.png")};
    (*app)->on_window_event([&st](shell::App& a, shell::Window&, const shell::WindowEvent& ev) {
        if (ev.kind == shell::WindowEvent::Kind::CloseRequested)
            *ev.prevent_close = st.close_requests++ == 0;
        if (ev.kind == shell::WindowEvent::Kind::Destroyed) a.exit(st.close_requests == 2 ? 0 : 9);
    });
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
                g_signal_connect(view, "load-changed", G_CALLBACK(on_load), w->st);
                // A page that finished before this tick gets its event now.
                if (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr)
                    on_load(view, WEBKIT_LOAD_FINISHED, w->st);
                return G_SOURCE_REMOVE;
            }
            if (++w->ticks > 1500) {
                std::fprintf(stderr, "no main window (is there a display?)\n");
                w->st->app->exit(1);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &watch);
    const int code = (*app)->run();
    // As the application's own run does: its services end while the runtime runs, and
    // commands still in flight must not outlive the application they call into.
    application.stop();
    runtime.shutdown();
    app->reset();
    std::error_code ec;
    std::filesystem::remove_all(data_home, ec);
    return code;
}
