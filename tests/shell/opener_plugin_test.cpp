#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "platform/opener.hpp"
#include "shell/app.hpp"
#include "shell/asset_build.hpp"
#include "shell/plugins/opener.hpp"
#include "support/bridge_client.hpp"

namespace {

using namespace testing_support;

TEST(OpenerPluginTest, WebAddressesReachTheBrowserOtherSchemesAreRefusedByTheScope) {
    auto built = shell::assets::build_table({{"/index.html", "<!doctype html>"}}, 1);
    ASSERT_TRUE(built);
    auto view = built->view();
    auto ctx = shell::manifest::build_context(view);
    ASSERT_TRUE(ctx);
    base::Runtime rt(2);
    shell::Builder b(std::move(*ctx));
    b.headless(true).plugin(std::make_unique<shell::plugins::OpenerPlugin>());
    auto app = b.build(rt.executor());
    ASSERT_TRUE(app) << app.error().chained();
    ASSERT_TRUE((*app)->create_window({.label = "main"}));
    const auto url = (*app)->window_url("main");
    WsClient page((*app)->bridge().port(), url->substr(url->find("token=") + 6), (*app)->bridge().origin());

    platform::RecordingOpener recorder;
    platform::set_opener(&recorder);
    EXPECT_EQ(page.invoke("plugin:opener|open_url", {{"url", "https://docs.example.org/a?b=1"}})["ok"], true);
    EXPECT_EQ(page.invoke("plugin:opener|open_url", {{"url", "mailto:someone@example.org"}})["error"],
              "url not allowed on the configured scope: mailto:someone@example.org");
    EXPECT_EQ(page.invoke("plugin:opener|open_url", {{"url", 5}})["error"],
              "invalid args `url` for command `open_url`");
    recorder.fail_open("no handler for the address");
    EXPECT_EQ(page.invoke("plugin:opener|open_url", {{"url", "http://example.org"}})["ok"], false);
    platform::set_opener(nullptr);

    // The refused schemes and the bad argument never reached the handler.
    ASSERT_EQ(recorder.calls().size(), 2u);
    EXPECT_EQ(recorder.calls()[0].path, "https://docs.example.org/a?b=1");
    EXPECT_EQ(recorder.calls()[0].kind, "open");
    EXPECT_EQ(recorder.calls()[1].path, "http://example.org");
    (*app)->exit(0);
}

}  // namespace
