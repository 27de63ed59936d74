// The check client's rules, the limit on each service through the real client, and the
// three commands through the command table.
#include <future>
#include <thread>

#include "base/clock.hpp"
#include "cmd/media_unlock_checker.hpp"
#include "config/config.hpp"
#include "core/port.hpp"
#include "dravlin/client/state.hpp"
#include "fixture.hpp"
#include "ipc/contexts.hpp"
#include "ipc/handler.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"

namespace unlock_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

base::Result<mu::Response> get(mu::CheckClient& client, std::string url) {
    auto request = mu::utils::plain_get(std::move(url));
    return tw_test::block_on(client.send(request));
}

TEST_F(Sites, ClientKeepsCookiesGoesThroughTheProxyAndVerifiesTls) {
    auto& a = site("a.example.test");
    a.route("/set", page(200, "", {{"Set-Cookie", "sid=s1; Path=/"}}));
    a.route("/next", ok("next"));
    ASSERT_TRUE(get(*client, "https://a.example.test/set"));
    auto next = get(*client, "https://a.example.test/next");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "next");
    EXPECT_EQ(a.requests().at(1).header("Cookie"), "sid=s1");
    EXPECT_EQ(a.requests().at(1).header("User-Agent"),
              std::string(cmd::media_unlock_checker::kUserAgent));
    // Another command's client has a jar of its own.
    auto other = new_client();
    ASSERT_TRUE(get(*other, "https://a.example.test/next"));
    EXPECT_EQ(a.requests().at(2).header("Cookie"), std::nullopt);

    // Plain HTTP goes through the proxy too (nothing listens on that port directly).
    tw_test::HttpServer plain;
    plain.route("/p", ok("plain"));
    proxy.map("plain.example.test:80", plain.port());
    auto p = get(*client, "http://plain.example.test/p");
    ASSERT_TRUE(p) << p.error().chained();
    EXPECT_EQ(p->body, "plain");
    EXPECT_EQ(proxy.log().back(), "GET http://plain.example.test/p");

    // Redirects are followed; the final address is reported.
    a.route("/hop", redirect("https://a.example.test/next"));
    auto hop = get(*client, "https://a.example.test/hop");
    ASSERT_TRUE(hop);
    EXPECT_EQ(hop->final_url, "https://a.example.test/next");
    EXPECT_EQ(hop->status, 200);

    // A certificate of another authority fails that connection only.
    tw_test::TestCa stranger;
    tw_test::HttpServer foreign(stranger.issue({"b.example.test"}));
    proxy.map("b.example.test:443", foreign.port());
    EXPECT_FALSE(get(*client, "https://b.example.test/"));
    EXPECT_TRUE(get(*client, "https://a.example.test/next"));

    EXPECT_EQ(cmd::media_unlock_checker::proxy_url(7897), "http://127.0.0.1:7897");
}

TEST_F(Sites, EveryServiceThatHangsFailsAtItsLimit) {
    // Every host of every service accepts and never answers.
    const auto& e = ep;
    for (const auto* url : {&e.bilibili_api_base, &e.chatgpt_web_base, &e.chatgpt_api_base,
                            &e.claude_web_base, &e.gemini_home_url, &e.muse_trace_base,
                            &e.muse_home_url, &e.youtube_web_base, &e.bahamut_web_base,
                            &e.netflix_speedtest_base, &e.netflix_web_base, &e.disney_plus_api_base,
                            &e.prime_video_home_url, &e.spotify_web_base, &e.tiktok_web_base}) {
        auto& s = site(host_of(*url));
        for (const char* path :
             {"/", "/cdn-cgi/trace", "/compliance/cookie_requirements", "/pgc/player/web/playurl",
              "/premium", "/ajax/getdeviceid.php", "/netflix/speedtest/v2", "/devices",
              "/api/content/v1/country-selector"})
            s.route(path, mode(Reply::Mode::StallHeaders));
    }
    base::ManualClock clock;
    base::ScopedTimeSource time(clock);
    std::vector<UnlockItem> streamed;
    std::mutex mutex;
    auto run = std::async(std::launch::async, [&] {
        return tw_test::block_on(mu::check_all_with_callback(client, [&](const UnlockItem& item) {
            std::lock_guard lock(mutex);
            streamed.push_back(item);
        }));
    });
    auto streamed_count = [&] {
        std::lock_guard lock(mutex);
        return streamed.size();
    };
    // Four limits run at a time; each pass of the clock ends the four in flight.
    for (std::size_t expected = 4; expected <= 16; expected += 4) {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        const std::size_t in_flight = std::min<std::size_t>(4, 13 - (expected - 4));
        while (clock.sleepers() < in_flight && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        ASSERT_EQ(clock.sleepers(), in_flight);
        clock.advance(15s);
        while (streamed_count() < std::min<std::size_t>(expected, 13) &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        ASSERT_EQ(streamed_count(), std::min<std::size_t>(expected, 13));
    }
    const auto items = run.get();
    ASSERT_EQ(items.size(), 13u);
    std::vector<std::string> names;
    for (const auto& item : items) {
        EXPECT_EQ(item.status, "Failed") << item.name;
        EXPECT_EQ(item.region, std::nullopt) << item.name;
        names.push_back(item.name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> all(mu::types::kServiceNames.begin(), mu::types::kServiceNames.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(names, all);
}

// The page's end of a channel, recording what it is sent.
class RecordingSink final : public ipc::ChannelSink {
  public:
    std::uint64_t id() const override { return 7; }
    bool send(const Json& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        return !closed;
    }
    bool dropped() const override { return closed; }
    void on_drop(std::function<void()>) override {}
    std::vector<Json> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    bool closed = false;

  private:
    mutable std::mutex mutex_;
    std::vector<Json> messages_;
};

class UnlockCommands : public Sites {
  protected:
    void SetUp() override {
        Sites::SetUp();
        tw_test::renew_config();
        dravlin::mihomo::ControllerSettings s;
        s.protocol = dravlin::mihomo::Protocol::LocalSocket;
        s.socket_path = (home.root() / "no-core.sock").string();
        s.client = *dravlin::mihomo::build_http_client(s.protocol, s.socket_path);
        state = dravlin::mihomo::create_state(std::move(s), tw_test::test_runtime().executor());
        unlock.emplace(port, *state);
        // No core answers, so the configured port is the one used.
        port.set_mixed_port_override(proxy.port());
    }

    ipc::InvokeResult invoke(std::string command, Json args,
                             std::shared_ptr<RecordingSink> sink = nullptr) {
        auto done = std::make_shared<std::promise<ipc::InvokeResult>>();
        auto answer = done->get_future();
        ipc::Invocation inv;
        inv.command = std::move(command);
        inv.args = std::move(args);
        if (sink) inv.channels.emplace("onComplete", ipc::PageChannel(sink));
        EXPECT_TRUE(
            ipc::dispatch(ipc::command_table(),
                          ipc::Call{std::move(inv),
                                    [done](ipc::InvokeResult r) { done->set_value(std::move(r)); }},
                          tw_test::test_runtime().executor(), ipc::Contexts(*unlock)));
        return answer.get();
    }

    tw_test::TempAppHome home;
    std::shared_ptr<dravlin::mihomo::Mihomo> state;
    tw_test::TestValidator validator;
    core::port::PortFallback port{validator.validator, tw_test::chosen_chain(),
                                  tw_test::test_runtime()};
    std::optional<cmd::media_unlock_checker::Context> unlock;
};

TEST_F(UnlockCommands, PendingListSingleCheckAndFullRun) {
    auto pending = invoke("get_unlock_items", Json::object());
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 13u);
    EXPECT_EQ((*pending)[8].dump(),
              R"({"name":"Netflix","status":"Pending","region":null,"check_time":null})");

    for (std::string name : {"netflix", " Netflix"}) {
        auto unknown = invoke("check_media_unlock_item", {{"name", name}});
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error(), "未知的流媒体检测项目: " + name);
    }

    site(host_of(ep.netflix_speedtest_base))
        .route("/netflix/speedtest/v2", ok(R"({"targets":[{"location":{"country":"US"}}]})"));
    auto netflix = invoke("check_media_unlock_item", {{"name", "Netflix"}});
    ASSERT_TRUE(netflix) << netflix.error().dump();
    EXPECT_EQ((*netflix)["name"], "Netflix");
    EXPECT_EQ((*netflix)["status"], "Yes");
    EXPECT_EQ((*netflix)["region"], "🇺🇸US");
    EXPECT_TRUE((*netflix)["check_time"].is_string());

    // The page closes its channel early: the run still answers every service.
    auto sink = std::make_shared<RecordingSink>();
    sink->closed = true;
    auto all = invoke("check_media_unlock", {{"onComplete", {{"__channel__", 7}}}}, sink);
    ASSERT_TRUE(all) << all.error().dump();
    ASSERT_EQ(all->size(), 13u);
    std::vector<Json> answered;
    for (const auto& item : *all) answered.push_back(item);
    EXPECT_EQ(answered, sink->messages()) << "the answer holds the messages, in their order";
    // The command's task lets go of its copy just after answering.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (sink.use_count() > 1 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    EXPECT_EQ(sink.use_count(), 1) << "the run released the page's channel exactly once";
    int netflix_yes = 0;
    for (const auto& item : *all)
        netflix_yes += item["name"] == "Netflix" && item["status"] == "Yes";
    EXPECT_EQ(netflix_yes, 1);

    auto bad = invoke("check_media_unlock", {{"onComplete", "not a channel"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().get<std::string>().starts_with(
        "invalid args `onComplete` for command `check_media_unlock`"))
        << bad.error().dump();
}

}  // namespace
}  // namespace unlock_test
