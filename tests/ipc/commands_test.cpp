// The wired commands end to end: a page calls them through the bridge on a temporary app
// home, and the application's own dispatcher runs them.
#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "cmd/pelmar.hpp"
#include "cmd/profile.hpp"
#include "core/sysopt/failure.hpp"
#include "feat/profile.hpp"
#include "ipc/handler.hpp"
#include "shell/app.hpp"
#include "shell/asset_build.hpp"
#include "support/bridge_client.hpp"
#include "support/effects.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/own_config.hpp"
#include "support/profiles_home.hpp"
#include "support/test_assets.hpp"

namespace {

using Json = base::JsonValue;
using core::sysopt::SystemProxyFailure;

// The settings patch the test decides; unset, the application's transaction.
struct TestPatch final : cmd::pelmar::PatchOperation {
    tw_test::Slot<boost::asio::awaitable<base::Status>(config::pelmar::IPelmar)> fn;
    boost::asio::awaitable<base::Status> patch(config::pelmar::IPelmar p) override {
        auto f = fn.get();
        if (!f) co_return co_await transaction->patch(std::move(p));
        co_return co_await f(std::move(p));
    }
    tw_test::TestEffects effects;
    // On the object the set-up renews.
    std::optional<cmd::pelmar::Transaction> transaction;
};

class Commands : public tw_test::ProfilesHome {
  protected:
    void SetUp() override {
        ProfilesHome::SetUp();
        auto& config = tw_test::renew_config();
        patch.transaction.emplace(patch.effects.over(tw_test::latest_manager()));
        settings_commands.emplace(patch, config);

        ASSERT_TRUE(tw_test::build_assets(table_, view_));
        auto ctx = shell::manifest::build_context(view_);
        ASSERT_TRUE(ctx);
        shell::Builder b(std::move(*ctx));
        b.headless(true).invoke_handler(
            [this](ipc::Invocation inv, std::function<void(ipc::InvokeResult)> reply) {
                return ipc::dispatch(*table, ipc::Call{std::move(inv), std::move(reply)},
                                     tw_test::test_runtime().executor(),
                                     ipc::Contexts(*settings_commands, profile_commands.context()));
            });
        auto app = b.build(rt_.executor());
        ASSERT_TRUE(app) << app.error().chained();
        app_ = std::move(*app);
        ASSERT_TRUE(app_->create_window({.label = "main"}));
        const auto url = app_->window_url("main");
        page_.emplace(app_->bridge().port(), url->substr(url->find("token=") + 6),
                      app_->bridge().origin());
    }
    void TearDown() override {
        if (page_) page_->close();
        page_.reset();
        app_.reset();
        ProfilesHome::TearDown();
    }

    Json value(const std::string& command, Json args = Json::object()) {
        Json reply = page_->invoke(command, std::move(args));
        EXPECT_EQ(reply["ok"], true) << command << " " << reply.dump();
        return reply["value"];
    }
    Json rejection(const std::string& command, Json args = Json::object()) {
        Json reply = page_->invoke(command, std::move(args));
        EXPECT_EQ(reply["ok"], false) << command << " " << reply.dump();
        return reply["error"];
    }

    const ipc::CommandTable* table = &ipc::command_table();
    TestPatch patch;
    std::optional<const cmd::pelmar::Context> settings_commands;
    tw_test::RecordingProfileContext profile_commands;
    base::Runtime rt_{2};
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
    std::unique_ptr<shell::App> app_;
    std::optional<tw_test::WsClient> page_;
};

TEST_F(Commands, SettingsReadPatchAndReadBackWithTheFileWritten) {
    Json before = value("get_pelmar_config");
    ASSERT_TRUE(before.is_object());
    EXPECT_TRUE(before.contains("app_log_level"));
    EXPECT_FALSE(before.contains("webdav_password"));

    EXPECT_EQ(value("patch_pelmar_config",
                    {{"payload", {{"language", "de"}, {"webdav_password", "s3cret"}}}}),
              nullptr);
    Json after = value("get_pelmar_config");
    EXPECT_EQ(after["language"], "de");
    // The interface sees the plain text; the file holds it encrypted.
    EXPECT_EQ(after["webdav_password"], "s3cret");
    const std::string file = home.read("pelmar.yaml");
    EXPECT_NE(file.find("language: de"), std::string::npos) << file;
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;

    // An empty payload is a patch without fields.
    EXPECT_EQ(value("patch_pelmar_config", {{"payload", Json::object()}}), nullptr);
    EXPECT_EQ(value("get_pelmar_config"), after);
}

TEST_F(Commands, SettingsPatchFailureNamesTheRequestedSystemProxyOperation) {
    patch.fn = [](config::pelmar::IPelmar) -> boost::asio::awaitable<base::Status> {
        co_return base::fail(
            SystemProxyFailure{SystemProxyFailure::Kind::GuardStopped, "3 failures"}.wrap(
                base::Error("write refused")));
    };
    EXPECT_EQ(
        rejection("patch_pelmar_config", {{"payload", {{"enable_system_proxy", false}}}}),
        (Json{{"code", "ZUZUDODU_GUARD_STOPPED"},
              {"detail",
               "system proxy guard stopped after repeated failures: 3 failures: write refused"},
              {"operation", "systemProxyDisable"}}));
    EXPECT_EQ(rejection("patch_pelmar_config",
                        {{"payload", {{"enable_system_proxy", true}}}})["operation"],
              "systemProxyEnable");
    EXPECT_FALSE(rejection("patch_pelmar_config", {{"payload", {{"language", "en"}}}})
                     .contains("operation"));

    patch.fn = [](config::pelmar::IPelmar) -> boost::asio::awaitable<base::Status> {
        co_return base::fail("configuration update is already running");
    };
    EXPECT_EQ(rejection("patch_pelmar_config", {{"payload", Json::object()}}),
              (Json{{"detail", "configuration update is already running"}}));
}

TEST_F(Commands, BadArgumentsAreAnsweredAsTextAndChangeNothing) {
    struct Case {
        const char* command;
        Json args;
        const char* starts_with;
    };
    const std::vector<Case> cases = {
        {"patch_pelmar_config", Json::object(),
         "invalid args `payload` for command `patch_pelmar_config`: command patch_pelmar_config "
         "missing required key "
         "payload"},
        {"patch_pelmar_config",
         {{"payload", "x"}},
         "invalid args `payload` for command `patch_pelmar_config`: "},
        {"patch_pelmar_config",
         {{"payload", {{"language", 5}}}},
         "invalid args `payload` for command `patch_pelmar_config`: "},
        {"view_profile",
         {{"index", 7}},
         "invalid args `index` for command `view_profile`: invalid type: integer `7`"},
        {"patch_profile",
         {{"index", "L1"}},
         "invalid args `profile` for command `patch_profile`: command patch_profile missing "
         "required key profile"},
        {"reorder_profile",
         {{"active_id", "a"}, {"over_id", "b"}},
         "invalid args `activeId` for command `reorder_profile`: command reorder_profile missing "
         "required key "
         "activeId"},
        {"create_profile",
         {{"item", "local"}},
         "invalid args `item` for command `create_profile`: "},
        {"create_profile",
         {{"item", {{"type", "local"}}}, {"fileData", 3}},
         "invalid args `fileData` for command `create_profile`: "},
    };
    for (const auto& c : cases) {
        Json err = rejection(c.command, c.args);
        ASSERT_TRUE(err.is_string()) << err.dump();
        EXPECT_TRUE(err.get<std::string>().starts_with(c.starts_with)) << err.get<std::string>();
    }
    EXPECT_FALSE(exists("pelmar.yaml"));
    EXPECT_FALSE(exists("profiles.yaml"));
}

TEST_F(Commands, ProfilesCreatePatchReorderAndView) {
    EXPECT_EQ(value("create_profile", {{"item", {{"type", "local"}, {"name", "First"}}},
                                       {"fileData", "proxies: []\n"}}),
              nullptr);
    EXPECT_EQ(value("create_profile",
                    {{"item", {{"type", "local"}, {"name", "Second"}}}, {"fileData", nullptr}}),
              nullptr);
    // Each new profile brings its companion items; find the two by name.
    const auto find = [](const Json& list, std::string_view key, std::string_view want) -> int {
        for (std::size_t i = 0; i < list["items"].size(); ++i) {
            auto it = list["items"][i].find(key);
            if (it != list["items"][i].end() && it->is_string() && *it == want)
                return static_cast<int>(i);
        }
        return -1;
    };
    Json list = value("get_profiles");
    ASSERT_GE(find(list, "name", "First"), 0) << list.dump();
    ASSERT_GT(find(list, "name", "Second"), find(list, "name", "First"));
    const std::string first = list["items"][find(list, "name", "First")]["uid"];
    const std::string second = list["items"][find(list, "name", "Second")]["uid"];

    EXPECT_EQ(value("patch_profile", {{"index", first}, {"profile", {{"name", "Renamed"}}}}),
              nullptr);
    EXPECT_EQ(value("reorder_profile", {{"activeId", second}, {"overId", first}}), nullptr);
    list = value("get_profiles");
    EXPECT_LT(find(list, "uid", second), find(list, "uid", first));
    EXPECT_EQ(list["items"][find(list, "uid", first)]["name"], "Renamed");
    EXPECT_NE(home.read("profiles.yaml").find("Renamed"), std::string::npos);

    EXPECT_EQ(value("view_profile", {{"index", first}}), nullptr);
    ASSERT_EQ(profile_commands.opener.calls().size(), 1u);
    EXPECT_EQ(profile_commands.opener.calls()[0].path.parent_path().filename(), "profiles");

    Json missing = rejection("view_profile", {{"index", "nope"}});
    EXPECT_EQ(missing["code"], "PROFILE_OPEN_FAILED");
    EXPECT_TRUE(missing["detail"].is_string());
    EXPECT_FALSE(missing.contains("operation"));
}

TEST_F(Commands, ImportFailureIsTheImportsOwnAndAnOptionMayBeLeftOut) {
    for (Json args : {Json{{"url", ""}}, Json{{"url", ""}, {"option", nullptr}},
                      Json{{"url", ""}, {"option", {{"with_proxy", true}}}}}) {
        Json failure = rejection("import_profile", args);
        EXPECT_EQ(failure["code"], "PROFILE_IMPORT_FAILED") << failure.dump();
    }
    Json bad = rejection("import_profile", {{"url", ""}, {"option", 5}});
    ASSERT_TRUE(bad.is_string());
    EXPECT_TRUE(
        bad.get<std::string>().starts_with("invalid args `option` for command `import_profile`: "));
    EXPECT_FALSE(exists("profiles.yaml"));
}

TEST_F(Commands, ACommandWithoutARowIsNotFound) {
    EXPECT_EQ(rejection("sync_runtime_provider", {{"index", "x"}}),
              "Command sync_runtime_provider not found");
    EXPECT_EQ(rejection("Get_profiles"), "Command Get_profiles not found");
}

boost::asio::awaitable<std::vector<std::string>> count_to(std::uint16_t n,
                                                          ipc::Channel<std::uint16_t> on_event) {
    std::vector<std::string> sent;
    for (std::uint16_t i = 1; i <= n; ++i) {
        if (on_event.send(i)) sent.push_back(std::to_string(i));
    }
    co_return sent;
}

class ChannelCommands : public Commands {
  protected:
    void SetUp() override {
        static const ipc::CommandTable t(
            {ipc::async_command<&count_to>("count_to", "n", "on_event")});
        table = &t;
        Commands::SetUp();
    }
};

TEST_F(ChannelCommands, MessagesReachThePageBeforeTheAnswer) {
    Json reply = page_->invoke("count_to", {{"n", 3}, {"onEvent", {{"__channel__", 9}}}});
    EXPECT_EQ(reply["value"], (Json{"1", "2", "3"}));
    std::vector<Json> got;
    for (const auto& f : page_->seen) {
        if (f["t"] == "channel" && f["channel"] == 9) got.push_back(f["message"]);
    }
    EXPECT_EQ(got, (std::vector<Json>{1, 2, 3}));
}

}  // namespace
