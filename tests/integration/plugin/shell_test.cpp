// The plugin inside the desktop shell: calls from a page through the bridge, checked by the
// permission policy of the window that sent them.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <semaphore>

#include "base/runtime.hpp"
#include "dravlin/client/streams.hpp"
#include "shell/app.hpp"
#include "shell/asset_build.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins/mihomo.hpp"
#include "support/async.hpp"
#include "support/bridge_client.hpp"
#include "support/standin_core.hpp"
#include "support/test_assets.hpp"

namespace {

using namespace tw_test;

// Every thread of the global runtime's blocking pool, held in a job of this until release.
// Once held, each thread is done with whatever it ran before.
class HeldBlockingPool {
  public:
    explicit HeldBlockingPool(base::Runtime& runtime) {
        for (unsigned i = 0; i < runtime.max_blocking(); ++i) {
            runtime.post_blocking([go = go_, held = held_] {
                held->release();
                go->wait();
            });
        }
        for (unsigned i = 0; i < runtime.max_blocking(); ++i) held_->acquire();
    }
    ~HeldBlockingPool() { release(); }
    HeldBlockingPool(const HeldBlockingPool&) = delete;
    HeldBlockingPool& operator=(const HeldBlockingPool&) = delete;
    void release() {
        if (!released_) go_->count_down();
        released_ = true;
    }

  private:
    // Shared with the jobs, which may still be leaving when the holder is gone.
    std::shared_ptr<std::latch> go_ = std::make_shared<std::latch>(1);
    std::shared_ptr<std::counting_semaphore<>> held_ =
        std::make_shared<std::counting_semaphore<>>(0);
    bool released_ = false;
};

class PluginShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tw_test::build_assets(table_, view_));
        auto ctx = shell::manifest::build_context(view_);
        ASSERT_TRUE(ctx);

        dravlin::mihomo::ControllerSettings s;
        s.socket_path = core_.socket_path();
        auto client = dravlin::mihomo::setup(s, rt_.executor());
        ASSERT_TRUE(client) << client.error().display();
        client_ = *client;
        shell::Builder b(std::move(*ctx));
        b.headless(true).plugin(
            std::make_unique<shell::plugins::MihomoPlugin>(client_, rt_.executor()));
        auto app = b.build(rt_.executor());
        ASSERT_TRUE(app) << app.error().chained();
        app_ = std::move(*app);
        for (const char* label : {"main", "update-splash"}) {
            ASSERT_TRUE(app_->create_window({.label = label}));
        }
    }
    void TearDown() override {
        if (auto st = app_ ? app_->state<dravlin::mihomo::Mihomo>() : nullptr) {
            dravlin::mihomo::clear_all_ws_connections(*st);
        }
        // The page's blocking work runs on the global pool and hands its result to this
        // fixture's runtime: no pool thread may still be leaving such a job when it goes.
        { HeldBlockingPool drained(tw_test::test_runtime()); }
        rt_.shutdown();
        app_.reset();
        // Its pooled connections are sockets of the runtime, which goes before it.
        client_.reset();
    }

    WsClient page(const std::string& label) {
        const auto url = app_->window_url(label);
        return WsClient(app_->bridge().port(), url->substr(url->find("token=") + 6),
                        app_->bridge().origin());
    }

    tw_test::StandinCore core_;
    std::shared_ptr<dravlin::mihomo::Mihomo> client_;
    base::Runtime rt_{2};
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
    std::unique_ptr<shell::App> app_;
};

TEST_F(PluginShellTest, TheMainWindowReachesTheCoreAndOtherWindowsAreRefused) {
    WsClient main = page("main");
    const Json version = main.invoke("plugin:mihomo|get_version");
    EXPECT_EQ(version["value"], (Json{{"meta", true}, {"version", "v1.19.12"}}));

    core_.script({{"path", "/proxies"}, {"status", 500}, {"body", R"({"message":"boom"})"}});
    const Json failed = main.invoke("plugin:mihomo|get_proxies");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], "Failed Response, boom");

    EXPECT_EQ(main.invoke("plugin:mihomo|update_secret", {{"secret", nullptr}})["value"], nullptr);
    const Json refused_arg = main.invoke("plugin:mihomo|close_connection", {{"connectionId", 1}});
    EXPECT_EQ(refused_arg["error"],
              "invalid args `connectionId` for command `close_connection`: invalid type: integer "
              "`1`, expected a string");
    EXPECT_EQ(core_.requests().size(), 2u);

    WsClient splash = page("update-splash");
    for (const char* cmd : {"plugin:mihomo|get_version", "plugin:mihomo|restart",
                            "plugin:mihomo|update_controller"}) {
        const Json refused = splash.invoke(cmd);
        EXPECT_EQ(refused["ok"], false) << cmd;
        EXPECT_EQ(refused["error"], std::string(cmd) + " not allowed on window update-splash");
    }
    EXPECT_EQ(core_.requests().size(), 2u) << "a refused command must not reach the core";
    EXPECT_EQ(app_->state<dravlin::mihomo::Mihomo>()->settings.load()->external_port,
              std::optional<std::uint16_t>(9090));
}

// The page's calls go through the client the plugin was handed: a new core's socket path,
// set on it by its owner, takes the page's next call there.
TEST_F(PluginShellTest, ThePagesCallsFollowTheSocketPathItsOwnerSets) {
    EXPECT_EQ(app_->state<dravlin::mihomo::Mihomo>(), client_);
    WsClient main = page("main");
    ASSERT_EQ(main.invoke("plugin:mihomo|get_version")["ok"], true);
    tw_test::StandinCore next;
    ASSERT_TRUE(dravlin::mihomo::update_socket_path(*client_, next.socket_path()));
    EXPECT_EQ(main.invoke("plugin:mihomo|get_version")["ok"], true);
    EXPECT_EQ(core_.requests().size(), 1u);
    EXPECT_EQ(next.requests().size(), 1u);
}

// A large reply is decoded on the blocking pool, not on a thread every other call needs:
// while the pool is busy the page's next call is answered, and the large one once it is free.
TEST_F(PluginShellTest, ALargeReplyIsDecodedBesideThePagesOtherCalls) {
    // Just past the size decoded on the pool.
    std::string body = R"({"proxies":{)";
    std::size_t proxies = 0;
    for (int i = 0; body.size() < (1u << 20) + 1000; ++i, ++proxies) {
        if (i > 0) body += ',';
        body += fmt::format(R"("n{0}":{{"name":"n{0}","type":"Shadowsocks","udp":true,)"
                            R"("alive":true,"history":[{{"time":"t","delay":{1}}}]}})",
                            i, i % 900);
    }
    body += "}}";
    core_.script({{"path", "/proxies"}, {"body", body}});

    HeldBlockingPool busy(tw_test::test_runtime());

    WsClient main = page("main");
    main.send({{"t", "invoke"}, {"id", 9000}, {"cmd", "plugin:mihomo|get_proxies"}});
    const Json version = main.invoke("plugin:mihomo|get_version");
    EXPECT_EQ(version["value"], (Json{{"meta", true}, {"version", "v1.19.12"}}));
    Json large;
    for (const Json& f : main.seen)
        if (f["t"] == "reply" && f["id"] == 9000) large = f;
    EXPECT_TRUE(large.is_null()) << "answered before its decoding";
    busy.release();

    while (large.is_null()) {
        Json f = main.recv();
        if (f["t"] == "reply" && f["id"] == 9000) large = std::move(f);
    }
    ASSERT_EQ(large["ok"], true) << large.dump().substr(0, 300);
    EXPECT_EQ(large["value"]["proxies"].size(), proxies);
    EXPECT_EQ(large["value"]["proxies"]["n7"]["history"][0]["delay"], 7);
}

TEST_F(PluginShellTest, AStreamDeliversTheCoresMessagesToThePagesChannel) {
    core_.stream({{"path", "/traffic"},
                  {"frames", Json::array({R"({"up":7,"down":9})"})},
                  {"after", "hang"}});
    WsClient main = page("main");
    const Json opened =
        main.invoke("plugin:mihomo|ws_traffic", {{"onMessage", {{"__channel__", 3}}}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    EXPECT_TRUE(dravlin::Uuid::parse(opened["value"].get<std::string>()));
    Json frame;
    for (const Json& f : main.seen) {
        if (f["t"] == "channel") frame = f;
    }
    if (frame.is_null()) frame = main.recv();
    EXPECT_EQ(frame,
              (Json{{"t", "channel"}, {"channel", 3}, {"message", {{"up", 7}, {"down", 9}}}}));
    EXPECT_EQ(main.invoke("plugin:mihomo|ws_disconnect", {{"id", opened["value"]}})["value"],
              nullptr);
}

TEST_F(PluginShellTest, TheCoresStreamTextReachesThePageAsItIsAndWholeWhenLong) {
    // Five thousand connections with text outside ASCII: longer than one message part.
    std::string connections = R"({"downloadTotal":1, "connections":[)";
    for (int i = 0; i < 5000; ++i) {
        if (i > 0) connections += ',';
        connections += fmt::format(
            R"({{"id":"c{}","metadata":{{"host":"h{}.例え.jp"}},"chains":["€😀"]}})", i, i);
    }
    connections += "]}";
    ASSERT_GT(connections.size(), 2 * shell::kFramePartBytes);
    const std::string spaced = R"({ "up" : 7,  "down":9 })";
    core_.stream({{"path", "/connections"},
                  {"frames", Json::array({spaced, connections})},
                  {"after", "hang"}});
    WsClient main = page("main");
    const Json opened =
        main.invoke("plugin:mihomo|ws_connections", {{"onMessage", {{"__channel__", 5}}}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < main.seen.size(); ++i) {
        if (main.seen[i]["t"] == "channel") frames.push_back(main.seen_text[i]);
    }
    while (frames.size() < 2) frames.push_back(main.recv_frame_text());
    // Carried as the core wrote it, not decoded and written again.
    EXPECT_EQ(frames[0], R"({"t":"channel","channel":5,"message":)" + spaced + "}");
    EXPECT_EQ(frames[1], R"({"t":"channel","channel":5,"message":)" + connections + "}");
    EXPECT_EQ(Json::parse(frames[1])["message"]["connections"][4999]["metadata"]["host"],
              "h4999.例え.jp");
}

}  // namespace
