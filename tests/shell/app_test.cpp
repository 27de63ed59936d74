#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "shell/app.hpp"
#include "shell/asset_build.hpp"
#include "support/bridge_client.hpp"
#include "support/test_assets.hpp"

namespace {

using namespace tw_test;
namespace asio = boost::asio;

struct Journal {
    std::vector<std::string> setups;
};

class NamedPlugin : public shell::Plugin {
  public:
    NamedPlugin(std::string name, std::shared_ptr<Journal> j, bool fail = false)
        : name_(std::move(name)), journal_(std::move(j)), fail_(fail) {}
    std::string_view name() const override { return name_; }
    void commands(shell::CommandTable& t) override {
        for (const char* c : {"get_version", "whoami"}) {
            t.add(c, [n = name_](shell::Invocation inv) -> asio::awaitable<shell::InvokeResult> {
                co_return shell::Json{{"plugin", n}, {"command", inv.command}};
            });
        }
    }
    base::Status setup(shell::App& app) override {
        journal_->setups.push_back(name_);
        if (fail_) return base::fail("no tray host");
        app.manage(std::make_shared<std::string>("state of " + name_));
        return {};
    }

  private:
    std::string name_;
    std::shared_ptr<Journal> journal_;
    bool fail_;
};

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tw_test::build_assets(table_, view_)); }
    shell::manifest::Context context() {
        auto ctx = shell::manifest::build_context(view_);
        EXPECT_TRUE(ctx);
        return std::move(*ctx);
    }
    base::Runtime rt_{2};
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
};

TEST_F(AppTest, PluginsSetUpInRegistrationOrderWithTheirCommandsUnderTheirKey) {
    auto journal = std::make_shared<Journal>();
    const std::vector<std::string> order = {"sysinfo", "notification", "updater", "clipboard",
                                            "mihomo"};
    shell::Builder b(context());
    b.headless(true);
    for (const auto& n : order) b.plugin(std::make_unique<NamedPlugin>(n, journal));
    auto app = b.build(rt_.executor());
    ASSERT_TRUE(app) << app.error().chained();
    EXPECT_EQ(journal->setups, order);
    EXPECT_EQ((*app)->plugin_order(), order);
    // Two plugins managed a string; the first one keeps the slot.
    ASSERT_TRUE((*app)->state<std::string>());
    EXPECT_EQ(*(*app)->state<std::string>(), "state of sysinfo");
    EXPECT_FALSE((*app)->state<int>());

    auto window = (*app)->create_window({.label = "main"});
    ASSERT_TRUE(window);
    // Headless: nothing on screen and no web view, but a token, an address and a state.
    ASSERT_NE(*window, nullptr);
    EXPECT_EQ((*window)->native_webview(), nullptr);
    EXPECT_EQ((*app)->get_window("main"), *window);
    const auto url = (*app)->window_url("main");
    ASSERT_TRUE(url);
    const std::string token = url->substr(url->find("token=") + 6);

    WsClient page((*app)->bridge().port(), token, (*app)->bridge().origin());
    const Json version = page.invoke("plugin:mihomo|get_version");
    EXPECT_EQ(version["value"],
              (Json{{"plugin", "mihomo"}, {"command", "plugin:mihomo|get_version"}}));
    // Not granted to the page even though the plugin has it.
    EXPECT_EQ(page.invoke("plugin:mihomo|whoami")["ok"], false);
    EXPECT_EQ(page.invoke("no_such_command")["error"], "Command no_such_command not found");
    EXPECT_EQ(page.invoke("plugin:app|name")["value"], "Tillworth");
    EXPECT_EQ(page.invoke("plugin:app|version")["value"], "2.6.0");

    // The page's own event comes back to it through the backend.
    ASSERT_EQ(page.invoke("plugin:event|listen", {{"event", "pelmar://test-all"}})["ok"], true);
    ASSERT_EQ(
        page.invoke("plugin:event|emit", {{"event", "pelmar://test-all"}, {"payload", 1}})["ok"],
        true);
    bool got = false;
    for (const Json& f : page.seen)
        got = got || (f["t"] == "event" && f["event"] == "pelmar://test-all");
    if (!got) {
        EXPECT_EQ(page.recv()["event"], "pelmar://test-all");
    }

    // Nothing is sent once the application is exiting.
    (*app)->exit(3);
    (*app)->emit("pelmar://test-all", 2);
    EXPECT_TRUE(page.invoke("plugin:app|name").contains("value"));
    EXPECT_TRUE(std::none_of(page.seen.begin(), page.seen.end(),
                             [](const Json& f) { return f["t"] == "event" && f["payload"] == 2; }));
    EXPECT_EQ((*app)->run(), 3);
}

TEST_F(AppTest, AFailingPluginSetupStopsTheBuild) {
    auto journal = std::make_shared<Journal>();
    shell::Builder b(context());
    b.headless(true)
        .plugin(std::make_unique<NamedPlugin>("tray", journal, true))
        .plugin(std::make_unique<NamedPlugin>("opener", journal));
    bool setup_ran = false;
    b.setup([&](shell::App&) -> base::Status {
        setup_ran = true;
        return {};
    });
    auto app = b.build(rt_.executor());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().chained(), "plugin tray failed to set up: no tray host");
    EXPECT_EQ(journal->setups, std::vector<std::string>{"tray"});
    EXPECT_FALSE(setup_ran);
}

}  // namespace
