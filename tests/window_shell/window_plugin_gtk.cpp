// The window plugin against a real GTK window under Xvfb. There is no window manager there,
// so maximising is left to the headless tests; what X itself does is checked here.
#include <gtest/gtest.h>

#include <thread>

#include "base/runtime.hpp"
#include "shell/app.hpp"
#include "shell/asset_build.hpp"
#include "shell/plugins/window.hpp"
#include "support/bridge_client.hpp"

namespace {

using namespace testing_support;

TEST(GtkWindowPlugin, ThePageReadsAndChangesItsWindow) {
    auto built =
        shell::assets::build_table({{"/index.html", "<!doctype html><title>t</title>"}}, 1);
    ASSERT_TRUE(built);
    auto view = built->view();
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

}  // namespace
