// The window plugin against a real GTK window under Xvfb. There is no window manager there,
// so maximising is left to the headless tests; what X itself does is checked here.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "base/runtime.hpp"
#include "core/tray.hpp"
#include "shell/app.hpp"
#include "shell/asset_build.hpp"
#include "shell/plugins/clipboard.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/global_shortcut.hpp"
#include "shell/plugins/window.hpp"
#include "support/bridge_client.hpp"
#include "support/test_assets.hpp"
#include "utils/desktop_entry.hpp"
#include "utils/help_scheme.hpp"

// After the project's headers: X's own define names (Status) they use.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using namespace tw_test;

TEST(GtkWindowPlugin, ThePageReadsAndChangesItsWindow) {
    shell::assets::BuiltTable table;
    shell::assets::AssetTable view;
    ASSERT_TRUE(
        tw_test::build_assets(table, view, {{"/index.html", "<!doctype html><title>t</title>"}}));
    auto ctx = shell::manifest::build_context(view);
    ASSERT_TRUE(ctx);
    base::Runtime rt(2);
    shell::Builder b(std::move(*ctx));
    b.headless(false).plugin(std::make_unique<shell::plugins::WindowPlugin>());
    auto app = b.build(rt.executor());
    ASSERT_TRUE(app) << app.error().chained();
    auto window =
        (*app)->create_window({.label = "main", .title = "Tarnwick", .width = 640, .height = 480});
    ASSERT_TRUE(window) << window.error().chained();
    ASSERT_NE(*window, nullptr);
    const auto url = (*app)->window_url("main");
    const std::string token = url->substr(url->find("token=") + 6);
    const auto port = (*app)->bridge().port();
    const std::string origin = (*app)->bridge().origin();
    shell::App* a = app->get();

    std::thread page_thread([&] {
        WsClient page(port, token, origin);
        auto call = [&](const std::string& op, Json args = Json::object()) {
            const Json r = page.invoke("plugin:window|" + op, std::move(args));
            EXPECT_EQ(r["ok"], true) << op << ": " << r.dump();
            return r.value("value", Json());
        };
        EXPECT_EQ(call("title"), "Tarnwick");
        call("set_title", {{"value", "Renamed"}});
        EXPECT_EQ(call("title"), "Renamed");
        EXPECT_EQ(call("is_decorated"), true);
        call("set_decorations", {{"value", false}});
        EXPECT_EQ(call("is_decorated"), false);
        EXPECT_EQ(call("is_visible"), true);
        call("hide");
        EXPECT_EQ(call("is_visible"), false);
        call("show");
        EXPECT_EQ(call("is_visible"), true);

        EXPECT_EQ(page.invoke("plugin:event|listen", {{"event", "window://theme-changed"}})["ok"],
                  true);
        call("set_theme", {{"value", "dark"}});
        EXPECT_EQ(call("theme"), "dark");
        Json changed;
        for (const Json& f : page.seen)
            if (f["event"] == "window://theme-changed") changed = f["payload"];
        while (changed.is_null()) {
            const Json f = page.recv();
            if (f["event"] == "window://theme-changed") changed = f["payload"];
        }
        EXPECT_EQ(changed, "dark");
        call("set_theme", {{"value", nullptr}});
        EXPECT_EQ(call("theme"), "light");

        // X applies a resize without a window manager; the page hears the new size.
        EXPECT_EQ(page.invoke("plugin:event|listen", {{"event", "window://resized"}})["ok"], true);
        page.seen.clear();
        call("set_size", {{"value", {{"width", 700}, {"height", 500}}}});
        Json size;
        for (const Json& f : page.seen)
            if (f["event"] == "window://resized") size = f["payload"];
        while (size != Json{{"width", 700}, {"height", 500}}) {
            const Json f = page.recv();
            if (f["event"] == "window://resized") size = f["payload"];
        }
        EXPECT_EQ(call("inner_size"), (Json{{"width", 700}, {"height", 500}}));
        call("center");
        call("start_dragging");
        a->exit(0);
    });
    EXPECT_EQ((*app)->run(), 0);
    page_thread.join();
}

// A shortcut the page registers is grabbed on the X display: keys pressed while another
// window has the focus reach the page's channel; once unregistered they no longer do.
TEST(GtkGlobalShortcuts, KeysPressedAnywhereReachThePage) {
    shell::assets::BuiltTable table;
    shell::assets::AssetTable view;
    ASSERT_TRUE(
        tw_test::build_assets(table, view, {{"/index.html", "<!doctype html><title>t</title>"}}));
    auto ctx = shell::manifest::build_context(view);
    ASSERT_TRUE(ctx);
    base::Runtime rt(2);
    shell::Builder b(std::move(*ctx));
    b.headless(false).plugin(std::make_unique<shell::plugins::GlobalShortcutPlugin>());
    auto app = b.build(rt.executor());
    ASSERT_TRUE(app) << app.error().chained();
    // The real desktop, not the stand-in of headless mode.
    ASSERT_EQ(dynamic_cast<shell::StandInDesktop*>(&(*app)->desktop()), nullptr);
    auto window = (*app)->create_window({.label = "main", .title = "Tarnwick"});
    ASSERT_TRUE(window) << window.error().chained();
    const auto url = (*app)->window_url("main");
    const std::string token = url->substr(url->find("token=") + 6);
    const auto port = (*app)->bridge().port();
    const std::string origin = (*app)->bridge().origin();
    shell::App* a = app->get();

    // Ctrl+Shift+<key> through XTest, as a keyboard would send it.
    const auto press = [](KeySym key) {
        shell::App::run_on_main([key] {
            Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
            const KeyCode keys[] = {XKeysymToKeycode(dpy, XK_Control_L),
                                    XKeysymToKeycode(dpy, XK_Shift_L), XKeysymToKeycode(dpy, key)};
            for (KeyCode k : keys) XTestFakeKeyEvent(dpy, k, True, CurrentTime);
            for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(dpy, keys[i], False, CurrentTime);
            XFlush(dpy);
        });
    };
    std::thread page_thread([&] {
        WsClient page(port, token, origin);
        Json r = page.invoke(
            "plugin:global-shortcut|register",
            {{"shortcuts", {"CommandOrControl+Shift+K"}}, {"handler", {{"__channel__", 3}}}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        press(XK_k);
        std::vector<std::string> states;
        while (states.size() < 2) {
            const Json f = page.recv();
            if (f["t"] != "channel") continue;
            EXPECT_EQ(f["message"]["shortcut"], "CommandOrControl+Shift+K");
            states.push_back(f["message"]["state"]);
        }
        EXPECT_EQ(states, (std::vector<std::string>{"Pressed", "Released"}));
        r = page.invoke("plugin:global-shortcut|unregister", {{"shortcuts", {"Ctrl+Shift+K"}}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        // Another shortcut pressed after the released one: X delivers in order, so its
        // event coming first shows that nothing came for the released keys.
        r = page.invoke("plugin:global-shortcut|register",
                        {{"shortcuts", {"Ctrl+Shift+J"}}, {"handler", {{"__channel__", 4}}}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        page.seen.clear();
        press(XK_k);
        press(XK_j);
        while (true) {
            const Json f = page.recv();
            if (f["t"] != "channel") continue;
            EXPECT_EQ(f["channel"], 4) << "the released shortcut still fired: " << f.dump();
            if (f["channel"] == 4) break;
        }
        r = page.invoke("plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Shift+K"}});
        EXPECT_EQ(r["value"], false);
        a->exit(0);
    });
    EXPECT_EQ((*app)->run(), 0);
    page_thread.join();
}

// Runs fn on the main thread until it reports that it found what it looks for (a dialog
// the backend is about to show).
void until_on_main(const std::function<bool()>& fn) {
    while (true) {
        std::promise<bool> found;
        shell::App::run_on_main([&] { found.set_value(fn()); });
        if (found.get_future().get()) return;
    }
}

template <class Dialog>
bool answer_dialog(int response, const std::function<void(Dialog*)>& fill = {}) {
    GList* all = gtk_window_list_toplevels();
    bool done = false;
    for (GList* it = all; it != nullptr && !done; it = it->next) {
        auto* w = GTK_WIDGET(it->data);
        const bool wanted = std::is_same_v<Dialog, GtkMessageDialog>
                                ? GTK_IS_MESSAGE_DIALOG(w)
                                : GTK_IS_FILE_CHOOSER_DIALOG(w);
        if (!wanted || !gtk_widget_get_visible(w)) continue;
        if (fill) fill(reinterpret_cast<Dialog*>(w));
        gtk_dialog_response(GTK_DIALOG(w), response);
        done = true;
    }
    g_list_free(all);
    return done;
}

// The clipboard and the dialogs of the real desktop: what the page writes is on the GTK
// clipboard, and a dialog's answer (given here as the user would) reaches the page.
TEST(GtkDesktop, ClipboardAndDialogsAnswerThePage) {
    shell::assets::BuiltTable table;
    shell::assets::AssetTable view;
    ASSERT_TRUE(
        tw_test::build_assets(table, view, {{"/index.html", "<!doctype html><title>t</title>"}}));
    auto ctx = shell::manifest::build_context(view);
    ASSERT_TRUE(ctx);
    base::Runtime rt(2);
    shell::Builder b(std::move(*ctx));
    b.headless(false)
        .plugin(std::make_unique<shell::plugins::ClipboardPlugin>())
        .plugin(std::make_unique<shell::plugins::DialogPlugin>());
    auto app = b.build(rt.executor());
    ASSERT_TRUE(app) << app.error().chained();
    auto window = (*app)->create_window({.label = "main", .title = "Tarnwick"});
    ASSERT_TRUE(window) << window.error().chained();
    const auto url = (*app)->window_url("main");
    const std::string token = url->substr(url->find("token=") + 6);
    const auto port = (*app)->bridge().port();
    const std::string origin = (*app)->bridge().origin();
    shell::App* a = app->get();

    std::thread page_thread([&] {
        WsClient page(port, token, origin);
        Json r = page.invoke("plugin:clipboard-manager|write_text", {{"text", "from the page"}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        std::promise<std::string> held;
        shell::App::run_on_main([&] {
            gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            held.set_value(t != nullptr ? t : "");
            g_free(t);
        });
        EXPECT_EQ(held.get_future().get(), "from the page");
        shell::App::run_on_main([] {
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "from GTK", -1);
        });
        EXPECT_EQ(page.invoke("plugin:clipboard-manager|read_text")["value"], "from GTK");

        const auto ask = [&](const std::string& cmd, Json args, std::function<bool()> answer) {
            page.send({{"t", "invoke"}, {"id", 900}, {"cmd", cmd}, {"args", std::move(args)}});
            until_on_main(answer);
            while (true) {
                Json f = page.recv();
                if (f["t"] == "reply" && f["id"] == 900) return f;
            }
        };
        r = ask("plugin:dialog|message", {{"message", "Delete it?"}, {"buttons", "OkCancel"}},
                [] { return answer_dialog<GtkMessageDialog>(GTK_RESPONSE_OK); });
        EXPECT_EQ(r["value"], true) << r.dump();
        r = ask("plugin:dialog|message", {{"message", "Really?"}, {"buttons", "YesNo"}},
                [] { return answer_dialog<GtkMessageDialog>(GTK_RESPONSE_CANCEL); });
        EXPECT_EQ(r["value"], false) << r.dump();
        // Accepting a chooser goes through GTK's own checks of the chosen file; cancelling
        // is answered at once.
        r = ask("plugin:dialog|save", {{"options", {{"defaultPath", "/tmp/profile.yaml"}}}},
                [] { return answer_dialog<GtkFileChooserDialog>(GTK_RESPONSE_CANCEL); });
        EXPECT_EQ(r["value"], Json()) << r.dump();
        r = ask("plugin:dialog|open", {{"options", {{"multiple", true}}}},
                [] { return answer_dialog<GtkFileChooserDialog>(GTK_RESPONSE_CANCEL); });
        EXPECT_EQ(r["value"], Json()) << r.dump();
        a->exit(0);
    });
    EXPECT_EQ((*app)->run(), 0);
    page_thread.join();
}

// What the desktop shows for a window: the installed theme icon when there is one, else the
// embedded picture. Both reach X as the window's _NET_WM_ICON. A desktop shell also shows a
// window with the icon of the desktop entry named after its app id: the name GTK puts on the
// window (its WM_CLASS name here, its app id on Wayland) names the entry the application
// installs.
TEST(GtkWindowIcon, AWindowCarriesTheInstalledIconOrTheEmbeddedOneAndTheNameOfItsEntry) {
    const auto picture = core::tray::builtin_icon(core::tray::IconKind::Common);
    ASSERT_FALSE(picture.empty());
    const char* data_home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr);
    const std::string installed = "org.tarnwick.test.installed-icon";
    const auto dir = std::filesystem::path(data_home) / "icons/hicolor/64x64/apps";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (installed + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()),
               static_cast<std::streamsize>(picture.size()));

    shell::assets::BuiltTable table;
    shell::assets::AssetTable view;
    ASSERT_TRUE(
        tw_test::build_assets(table, view, {{"/index.html", "<!doctype html><title>t</title>"}}));
    auto ctx = shell::manifest::build_context(view);
    ASSERT_TRUE(ctx);
    base::Runtime rt(2);
    shell::Builder b(std::move(*ctx));
    b.headless(false);
    auto app = b.build(rt.executor());
    ASSERT_TRUE(app) << app.error().chained();
    gtk_icon_theme_rescan_if_needed(gtk_icon_theme_get_default());
    auto themed = (*app)->create_window(
        {.label = "main", .title = "Themed", .icon_name = installed, .icon_png = picture});
    ASSERT_TRUE(themed) << themed.error().chained();
    auto embedded = (*app)->create_window({.label = "other",
                                           .title = "Embedded",
                                           .icon_name = "org.tarnwick.test.not-installed",
                                           .icon_png = picture});
    ASSERT_TRUE(embedded) << embedded.error().chained();
    auto bare = (*app)->create_window({.label = "bare", .title = "Bare"});
    ASSERT_TRUE(bare) << bare.error().chained();

    utils::help::SchemeEnv scheme{.run = [](const std::vector<std::string>&) { return 0; },
                                  .executable = "/opt/tarnwick"};
    ASSERT_TRUE(utils::help::register_url_scheme(picture, scheme));

    struct Seen {
        std::string icon_name;
        bool has_picture = false;
        bool x_icon = false;
        std::string wm_name;
        std::string wm_class;
    };
    const auto look = [](const char* title) {
        Seen seen;
        GList* all = gtk_window_list_toplevels();
        for (GList* it = all; it != nullptr; it = it->next) {
            auto* w = GTK_WINDOW(it->data);
            if (gtk_window_get_title(w) == nullptr || std::string(gtk_window_get_title(w)) != title)
                continue;
            if (const char* n = gtk_window_get_icon_name(w)) seen.icon_name = n;
            seen.has_picture = gtk_window_get_icon(w) != nullptr;
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
            if (gdk == nullptr) continue;
            Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long left = 0;
            unsigned char* prop = nullptr;
            XGetWindowProperty(dpy, gdk_x11_window_get_xid(gdk),
                               XInternAtom(dpy, "_NET_WM_ICON", False), 0, 4, False,
                               AnyPropertyType, &type, &format, &items, &left, &prop);
            seen.x_icon = prop != nullptr && items > 0;
            if (prop != nullptr) XFree(prop);
            XClassHint hint{};
            if (XGetClassHint(dpy, gdk_x11_window_get_xid(gdk), &hint)) {
                if (hint.res_name != nullptr) seen.wm_name = hint.res_name;
                if (hint.res_class != nullptr) seen.wm_class = hint.res_class;
                if (hint.res_name != nullptr) XFree(hint.res_name);
                if (hint.res_class != nullptr) XFree(hint.res_class);
            }
        }
        g_list_free(all);
        return seen;
    };
    shell::App* a = app->get();
    std::thread checker([&] {
        std::promise<std::vector<Seen>> result;
        shell::App::run_on_main([&] {
            result.set_value({look("Themed"), look("Embedded"), look("Bare")});
        });
        const auto seen = result.get_future().get();
        EXPECT_EQ(seen[0].icon_name, installed);
        EXPECT_TRUE(seen[0].x_icon) << "the themed window's icon did not reach X";
        EXPECT_EQ(seen[1].icon_name, "");
        EXPECT_TRUE(seen[1].has_picture);
        EXPECT_TRUE(seen[1].x_icon) << "the embedded icon did not reach X";
        // A window that names no icon has none: the check above can tell.
        EXPECT_FALSE(seen[2].x_icon);
        const std::string& name = seen[2].wm_name;
        EXPECT_FALSE(name.empty()) << "the window carries no WM_CLASS";
        std::ifstream in(std::filesystem::path(data_home) / "applications" / (name + ".desktop"));
        EXPECT_TRUE(in) << "no installed entry is named after " << name;
        const std::string entry{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(utils::desktop_entry::read_value(entry, "StartupWMClass"), name);
        // The class is the name, capitalised: a shell that matches by class finds it too.
        EXPECT_EQ(g_ascii_strcasecmp(seen[2].wm_class.c_str(), name.c_str()), 0)
            << seen[2].wm_class;
        a->exit(0);
    });
    EXPECT_EQ((*app)->run(), 0);
    checker.join();
}

}  // namespace
