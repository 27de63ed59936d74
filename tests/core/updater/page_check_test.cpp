// The page's update check through the updater plugin: the offer it answers, the resource
// it keeps until the page closes it, and a failed check reported as a failure.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/updater.hpp"
#include "fixture.hpp"
#include "shell/plugins/updater.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"

namespace {

namespace up = core::updater;
using shell::Json;

class PageCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)tw_test::test_runtime();
        own.updater.set_default_comparator(&up::should_update);
        updater.commands(updater_table);
        resources_plugin.commands(resources_table);
    }
    shell::InvokeResult call(shell::CommandTable& t, const std::string& name,
                             Json args = Json::object()) {
        shell::Invocation inv;
        inv.command = name;
        inv.args = std::move(args);
        return tw_test::block_on((*t.find(name))(std::move(inv)));
    }

    tw_test::TempAppHome home;
    tw_test::NoDesktopHost no_desktop;
    tw_test::NetworkUpdater own{no_desktop};
    tw_test::updater::Release release{own.updater};
    std::shared_ptr<shell::plugins::ResourceTable> resources =
        std::make_shared<shell::plugins::ResourceTable>();
    shell::plugins::UpdaterPlugin updater{own.updater, &up::should_update, resources};
    shell::plugins::ResourcesPlugin resources_plugin{resources};
    shell::CommandTable updater_table, resources_table;
};

TEST_F(PageCheck, ANewerReleaseIsOfferedWithItsNotesAndHeldUntilClosed) {
    // The manifest carries the notes JSON-escaped.
    release.announce("2.6.1", "pkg", R"(## Fixes\n> [!NOTE])");
    auto offer = call(updater_table, "check");
    ASSERT_TRUE(offer) << offer.error().dump();
    EXPECT_EQ((*offer)["version"], "2.6.1");
    EXPECT_EQ((*offer)["currentVersion"], "2.6.0");
    EXPECT_EQ((*offer)["body"], "## Fixes\n> [!NOTE]");
    EXPECT_EQ((*offer)["rawJson"]["version"], "2.6.1");
    const auto rid = (*offer)["rid"].get<std::uint64_t>();
    auto held = std::static_pointer_cast<up::UpdateRecord>(resources->get(rid));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->version, "2.6.1");

    EXPECT_TRUE(call(resources_table, "close", Json{{"rid", rid}}));
    EXPECT_FALSE(resources->get(rid));
    // Closing twice, or something never handed out, is refused.
    EXPECT_FALSE(call(resources_table, "close", Json{{"rid", rid}}));
    EXPECT_FALSE(call(resources_table, "close", Json{{"rid", "1"}}));
}

TEST_F(PageCheck, NoNewerReleaseAnswersNullAndABrokenManifestFails) {
    release.announce("2.6.0", "pkg");
    auto same = call(updater_table, "check");
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->is_null());

    release.host().route("/releases/update.json", tw_test::Reply{200, "OK", {}, "not json"});
    auto broken = call(updater_table, "check");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().get<std::string>().find("failed to check for updates"),
              std::string::npos)
        << broken.error().dump();
}

}  // namespace
