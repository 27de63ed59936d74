#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/runtime.hpp"
#include "shell/asset_build.hpp"
#include "shell/bridge.hpp"
#include "support/bridge_client.hpp"

namespace {

using namespace testing_support;
using shell::Bridge;
using shell::Invocation;
using shell::InvokeResult;
namespace asio = boost::asio;

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto built =
            shell::assets::build_table({{"/index.html", "<!doctype html><div id=\"root\"></div>"},
                                        {"/assets/index-AAAAAAAA.js", "export {};"}},
                                       1);
        ASSERT_TRUE(built);
        table_ = std::move(*built);
        view_ = table_.view();

        Bridge::Options opts;
        opts.assets = &view_;
        opts.policy = shell::permissions::build_policy();
        opts.dispatch = [this](Invocation inv) { return dispatch(std::move(inv)); };
        auto b = Bridge::start(rt_.executor(), std::move(opts));
        ASSERT_TRUE(b) << b.error().chained();
        bridge_ = std::move(*b);
        main_token_ = bridge_->register_window("main");
        splash_token_ = bridge_->register_window("update-splash");
    }
    void TearDown() override {
        if (bridge_) bridge_->stop();
    }

    asio::awaitable<InvokeResult> dispatch(Invocation inv) {
        ++dispatched_;
        if (inv.command == "echo") co_return Json{{"args", inv.args}, {"window", inv.window}};
        if (inv.command == "fail")
            co_return std::unexpected(Json{{"code", "X_FAILED"}, {"detail", "broken"}});
        if (inv.command == "stream") {
            shell::Channel ch = inv.channel("onEvent");
            if (!ch) co_return std::unexpected(Json("no channel"));
            for (int i = 1; i <= 3; ++i) ch.send(Json{{"n", i}});
            ch.on_drop([this, ch] {
                after_drop_send_ = ch.send(Json{{"n", 99}});
                dropped_.set_value();
            });
            co_return Json(ch.id());
        }
        co_return Json{{"ran", inv.command}};
    }

    std::string origin() const { return bridge_->origin(); }
    WsClient ws(const std::string& token) { return WsClient(bridge_->port(), token, origin()); }

    base::Runtime rt_{2};
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
    std::unique_ptr<Bridge> bridge_;
    std::string main_token_, splash_token_;
    std::atomic<int> dispatched_{0};
    std::promise<void> dropped_;
    bool after_drop_send_ = true;
};

TEST_F(BridgeTest, InvokeAnswersValuesAndFailuresAsValues) {
    WsClient c = ws(main_token_);
    Json ok = c.invoke("echo", {{"groupName", "G"}, {"unfix", true}});
    EXPECT_EQ(ok["ok"], true);
    EXPECT_EQ(ok["value"]["args"], (Json{{"groupName", "G"}, {"unfix", true}}));
    EXPECT_EQ(ok["value"]["window"], "main");

    Json bad = c.invoke("fail");
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["error"], (Json{{"code", "X_FAILED"}, {"detail", "broken"}}));

    // A malformed frame is ignored; the connection keeps working.
    c.send(Json("not an object"));
    EXPECT_EQ(c.invoke("echo")["ok"], true);
}

TEST_F(BridgeTest, ChannelStreamsUntilThePageDropsIt) {
    WsClient c = ws(main_token_);
    Json reply = c.invoke("stream", {{"onEvent", {{"__channel__", 7}}}});
    ASSERT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["value"], 7);
    std::vector<int> got;
    for (const Json& f : c.seen) {
        if (f["t"] == "channel" && f["channel"] == 7) got.push_back(f["message"]["n"]);
    }
    while (got.size() < 3) {
        Json f = c.recv();
        if (f["t"] == "channel" && f["channel"] == 7) got.push_back(f["message"]["n"]);
    }
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));

    c.send({{"t", "drop"}, {"channel", 7}});
    dropped_.get_future().get();
    EXPECT_FALSE(after_drop_send_);
}

TEST_F(BridgeTest, ClosingThePageDropsItsChannels) {
    auto c = std::make_unique<WsClient>(bridge_->port(), main_token_, origin());
    ASSERT_EQ(c->invoke("stream", {{"onEvent", {{"__channel__", 1}}}})["ok"], true);
    c->close();
    dropped_.get_future().get();
    EXPECT_FALSE(after_drop_send_);
}

TEST_F(BridgeTest, RequestsWithoutTheTokenOrFromAnotherOriginAreRefused) {
    HttpClient http(bridge_->port());
    EXPECT_EQ(http.get("/").status, 401);
    EXPECT_EQ(http.get("/assets/index-AAAAAAAA.js").status, 401);
    EXPECT_EQ(http.get("/?token=" + std::string(64, '0')).status, 401);
    EXPECT_EQ(http.get("/?token=" + main_token_, {{"Origin", "http://127.0.0.1:1"}}).status, 403);
    EXPECT_EQ(http.get("/?token=" + main_token_, {}, "localhost:" + std::to_string(bridge_->port()))
                  .status,
              403);

    HttpReply first = http.get("/?token=" + main_token_);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.headers["Access-Control-Allow-Origin"], origin());
    ASSERT_TRUE(first.headers["Set-Cookie"].starts_with("tw_token=" + main_token_));
    // Later requests of the page carry the token as a cookie.
    const std::string cookie = "tw_token=" + main_token_;
    EXPECT_EQ(http.get("/assets/index-AAAAAAAA.js", {{"Cookie", cookie}}).status, 200);
    EXPECT_EQ(http.get("/proxies", {{"Cookie", cookie}}).body,
              "<!doctype html><div id=\"root\"></div>");
    EXPECT_EQ(http.get("/assets/missing-BBBBBBBB.js", {{"Cookie", cookie}}).status, 404);

    struct Case {
        std::string token;
        std::optional<std::string> origin;
        int status;
    };
    const Case refused[] = {
        {"", origin(), 401},
        {"nope", origin(), 401},
        {main_token_, std::nullopt, 403},
        {main_token_, std::string("http://evil.example"), 403},
        {main_token_, std::string("null"), 403},
    };
    for (const Case& c : refused) {
        try {
            WsClient client(bridge_->port(), c.token, c.origin);
            ADD_FAILURE() << "accepted token=" << c.token;
        } catch (const HandshakeRefused& e) {
            EXPECT_EQ(e.status, c.status) << c.token;
        }
    }
    EXPECT_EQ(dispatched_.load(), 0);

    // A window that is gone loses its token.
    bridge_->unregister_window("main");
    EXPECT_EQ(http.get("/", {{"Cookie", cookie}}).status, 401);
}

TEST_F(BridgeTest, PluginCommandsFollowThePolicyOfTheSendingWindow) {
    WsClient main = ws(main_token_);
    WsClient splash = ws(splash_token_);
    EXPECT_EQ(main.invoke("plugin:window|close")["value"]["ran"], "plugin:window|close");
    EXPECT_EQ(dispatched_.load(), 1);

    const Json refused = splash.invoke("plugin:window|close");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused["error"].is_string());
    EXPECT_EQ(main.invoke("plugin:shell|execute", {{"program", "sh"}})["ok"], false);
    EXPECT_EQ(dispatched_.load(), 1);

    // Application commands need no grant.
    EXPECT_EQ(splash.invoke("echo")["value"]["window"], "update-splash");
}

TEST_F(BridgeTest, EventsReachOnlyListeningPagesOfTheTarget) {
    WsClient listening = ws(main_token_);
    WsClient other_main = ws(main_token_);
    ASSERT_EQ(
        listening.invoke("plugin:event|listen", {{"event", "pelmar://refresh-profiles"}})["ok"],
        true);
    ASSERT_EQ(listening.invoke("plugin:event|listen", {{"event", "profile-changed"}})["ok"], true);
    // The splash window may not listen at all.
    WsClient splash = ws(splash_token_);
    EXPECT_EQ(splash.invoke("plugin:event|listen", {{"event", "profile-changed"}})["ok"], false);

    bridge_->emit("main", "profile-changed", "uid-1");
    bridge_->emit("update-splash", "pelmar://refresh-profiles", nullptr);
    bridge_->emit("", "pelmar://refresh-profiles", nullptr);

    Json e1 = listening.recv();
    EXPECT_EQ(e1, (Json{{"t", "event"}, {"event", "profile-changed"}, {"payload", "uid-1"}}));
    Json e2 = listening.recv();
    EXPECT_EQ(e2["event"], "pelmar://refresh-profiles");
    // Had an event been sent to these pages, it would arrive before the reply.
    EXPECT_TRUE(other_main.invoke("echo").contains("value"));
    EXPECT_TRUE(other_main.seen.empty());
    EXPECT_TRUE(splash.invoke("echo").contains("value"));
    EXPECT_TRUE(splash.seen.empty());

    ASSERT_EQ(listening.invoke("plugin:event|unlisten", {{"event", "profile-changed"}})["ok"],
              true);
    bridge_->emit("main", "profile-changed", "uid-2");
    EXPECT_TRUE(listening.invoke("echo").contains("value"));
    EXPECT_TRUE(listening.seen.empty());
}

TEST_F(BridgeTest, StartUrlCarriesTheWindowToken) {
    EXPECT_EQ(bridge_->start_url("main"), origin() + "/?token=" + main_token_);
    EXPECT_FALSE(bridge_->start_url("nobody"));
    const std::string renewed = bridge_->register_window("main");
    EXPECT_NE(renewed, main_token_);
    EXPECT_EQ(renewed.size(), 64u);
    EXPECT_TRUE(origin().starts_with("http://127.0.0.1:"));
}

}  // namespace
