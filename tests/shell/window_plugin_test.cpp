#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/runtime.hpp"
#include "shell/app.hpp"
#include "shell/asset_build.hpp"
#include "shell/headless_window.hpp"
#include "shell/plugins/window.hpp"
#include "support/bridge_client.hpp"
#include "support/test_assets.hpp"

namespace {

using namespace tw_test;

// A headless application with the window plugin, its main loop on a thread of its own (the
// plugin runs every operation there), and the page of the window "main" on the bridge.
class WindowPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tw_test::build_assets(table_, view_));
        auto ctx = shell::manifest::build_context(view_);
        ASSERT_TRUE(ctx);
        shell::Builder b(std::move(*ctx));
        b.headless(true).plugin(std::make_unique<shell::plugins::WindowPlugin>());
        b.on_window_event([this](shell::App& app, shell::Window&, const shell::WindowEvent& ev) {
            if (ev.kind == shell::WindowEvent::Kind::CloseRequested) *ev.prevent_close = keep_open_;
            if (ev.kind == shell::WindowEvent::Kind::Destroyed) app.exit(0);
        });
        auto app = b.build(rt_.executor());
        ASSERT_TRUE(app) << app.error().chained();
        app_ = std::move(*app);
        ASSERT_TRUE(app_->create_window(
            {.label = "main", .title = "Tarnwick", .width = 940, .height = 700}));
        const auto url = app_->window_url("main");
        token_ = url->substr(url->find("token=") + 6);
        loop_ = std::thread([this] { code_ = app_->run(); });
        page_ = std::make_unique<WsClient>(app_->bridge().port(), token_, app_->bridge().origin());
    }
    void TearDown() override {
        if (app_ && !app_->exiting()) app_->exit(0);
        if (loop_.joinable()) loop_.join();
        page_.reset();
        app_.reset();
    }

    Json call(const std::string& op, Json args = Json::object()) {
        const Json reply = page_->invoke("plugin:window|" + op, std::move(args));
        EXPECT_EQ(reply["ok"], true) << op << ": " << reply.dump();
        return reply.value("value", Json());
    }
    // The events of one kind that reached the page, waiting for `count` of them.
    std::vector<Json> events(const std::string& name, std::size_t count) {
        std::vector<Json> out;
        auto take = [&](const Json& f) {
            if (f["t"] == "event" && f["event"] == name) out.push_back(f["payload"]);
        };
        for (const Json& f : page_->seen) take(f);
        page_->seen.clear();
        while (out.size() < count) take(page_->recv());
        return out;
    }

    base::Runtime rt_{2};
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
    std::unique_ptr<shell::App> app_;
    std::unique_ptr<WsClient> page_;
    std::string token_;
    std::thread loop_;
    int code_ = -1;
    std::atomic<bool> keep_open_{false};
};

TEST_F(WindowPluginTest, MaximiseTwiceReturnsToTheFormerSizeAndThePageHearsEachResize) {
    call("set_minimizable", {{"label", "main"}, {"value", true}});
    ASSERT_EQ(page_->invoke("plugin:event|listen", {{"event", "window://resized"}})["ok"], true);
    EXPECT_EQ(call("is_maximized"), false);
    EXPECT_EQ(call("inner_size"), (Json{{"width", 940}, {"height", 700}}));

    call("toggle_maximize", {{"label", "main"}});
    EXPECT_EQ(call("is_maximized"), true);
    call("unmaximize");
    EXPECT_EQ(call("is_maximized"), false);
    const auto sizes = events("window://resized", 2);
    EXPECT_EQ(sizes[0], (Json{{"width", shell::HeadlessWindow::kScreen.width},
                              {"height", shell::HeadlessWindow::kScreen.height}}));
    EXPECT_EQ(sizes[1], (Json{{"width", 940}, {"height", 700}}));
}

TEST_F(WindowPluginTest, StateQueriesFollowTheOperations) {
    EXPECT_EQ(call("is_visible"), true);
    EXPECT_EQ(call("is_decorated"), true);
    call("set_decorations", {{"value", false}});
    EXPECT_EQ(call("is_decorated"), false);

    call("minimize");
    EXPECT_EQ(call("is_minimized"), true);
    EXPECT_EQ(call("is_focused"), false);
    call("set_focus");
    EXPECT_EQ(call("is_minimized"), false);
    EXPECT_EQ(call("is_focused"), true);

    // A window that may not be minimised stays as it is.
    call("set_minimizable", {{"value", false}});
    call("minimize");
    EXPECT_EQ(call("is_minimized"), false);

    call("hide");
    EXPECT_EQ(call("is_visible"), false);
    call("show");
    EXPECT_EQ(call("is_visible"), true);

    call("set_title", {{"value", "Another"}});
    EXPECT_EQ(call("title"), "Another");
    call("set_size", {{"value", {{"Logical", {{"width", 800}, {"height", 600}}}}}});
    EXPECT_EQ(call("outer_size"), (Json{{"width", 800}, {"height", 600}}));
    call("set_fullscreen", {{"value", true}});
    EXPECT_EQ(call("is_fullscreen"), true);
    call("start_dragging");
}

TEST_F(WindowPluginTest, ThemeFollowsTheSettingAndItsChangesReachThePage) {
    ASSERT_EQ(page_->invoke("plugin:event|listen", {{"event", "window://theme-changed"}})["ok"],
              true);
    EXPECT_EQ(call("theme"), "light");
    call("set_theme", {{"value", "dark"}});
    EXPECT_EQ(call("theme"), "dark");
    call("set_theme", {{"value", nullptr}});
    EXPECT_EQ(call("theme"), "light");
    EXPECT_EQ(events("window://theme-changed", 2), (std::vector<Json>{"dark", "light"}));
}

TEST_F(WindowPluginTest, BadArgumentsAndUnknownWindowsAreRefusedWithoutAnEffect) {
    struct Case {
        std::string op;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"set_decorations",
         {{"value", "yes"}},
         "invalid args `value` for command `set_decorations`: expected a boolean"},
        {"set_theme",
         {{"value", "blue"}},
         "invalid args `value` for command `set_theme`: expected \"light\", \"dark\" or null"},
        {"set_size",
         {{"value", {{"width", 0}, {"height", 10}}}},
         "invalid args `value` for command `set_size`: expected a width and a height from 1 to "
         "100000"},
        {"set_title",
         {{"value", 5}},
         "invalid args `value` for command `set_title`: expected a text"},
        {"minimize", {{"label", "update-splash"}}, "window not found: update-splash"},
        {"is_visible", {{"label", 3}}, "invalid args `label` for command `is_visible`"},
    };
    for (const auto& c : cases) {
        const Json reply = page_->invoke("plugin:window|" + c.op, c.args);
        EXPECT_EQ(reply["ok"], false) << c.op;
        EXPECT_EQ(reply["error"], c.error) << c.op;
    }
    EXPECT_EQ(call("is_decorated"), true);
    EXPECT_EQ(call("inner_size"), (Json{{"width", 940}, {"height", 700}}));
}

TEST_F(WindowPluginTest, CloseAsksFirstAndEndsTheWindowUnlessKept) {
    ASSERT_EQ(page_->invoke("plugin:event|listen", {{"event", "window://close-requested"}})["ok"],
              true);
    keep_open_ = true;
    call("close");
    EXPECT_EQ(events("window://close-requested", 1).size(), 1u);
    EXPECT_EQ(call("is_visible"), true);

    // The window's end takes its page's connection with it: no reply to wait for.
    keep_open_ = false;
    page_->send(
        {{"t", "invoke"}, {"id", 99}, {"cmd", "plugin:window|close"}, {"args", Json::object()}});
    loop_.join();
    EXPECT_EQ(code_, 0);
}

}  // namespace
