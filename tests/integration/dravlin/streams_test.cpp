#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/clock.hpp"
#include "fixture.hpp"

namespace dravlin::it {
namespace {

using namespace mihomo;

class RecordingChannel : public Channel {
  public:
    bool send(std::string body) override {
        std::lock_guard lock(mutex_);
        if (dropped_) return false;
        got_.push_back(std::move(body));
        cv_.notify_all();
        return true;
    }
    // The first n messages, waiting up to ten seconds for them.
    std::vector<std::string> first(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= n; });
        return std::vector<std::string>(got_.begin(), got_.begin() + std::min(n, got_.size()));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    void drop() {
        std::lock_guard lock(mutex_);
        dropped_ = true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> got_;
    bool dropped_ = false;
};

class StreamsTest : public CoreApiTest {
  protected:
    std::string open(commands::Answer answer) {
        EXPECT_TRUE(answer) << answer.error();
        if (!answer) return {};
        auto text = Json::parse(*answer).get<std::string>();
        return text;
    }
    Uuid id_of(const std::string& text) { return *Uuid::parse(text); }
    bool in_table(const std::string& id) { return state().stream_table->contains(id_of(id)); }
    long open_at_core() { return core().streams()["open"].get<long>(); }
    bool all_gone() {
        return state().stream_table->list_ids().empty() && open_at_core() == 0 &&
               registered_cancels() == 0;
    }
    void hang_stream(const std::string& path, Json frames = Json::array({R"({"up":1})"})) {
        core().stream({{"path", path}, {"frames", frames}, {"after", "hang"}});
    }
};

TEST_P(StreamsTest, FramesReachTheChannelUntilTheCoreCloses) {
    core().stream(
        {{"path", "/traffic"},
         {"frames", Json::array({"{\"up\":1,\"down\":2}\n", "plain", "", Json{{"binary", "xx"}},
                                 Json{{"ping", ""}}, "{} {}", "[3]"})},
         {"after", "close"}});
    auto ch = std::make_shared<RecordingChannel>();
    auto id = open(run(commands::ws_traffic(state_ptr(), ch)));
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(ch->first(5), (std::vector<std::string>{"{\"up\":1,\"down\":2}\n", "\"plain\"",
                                                      "\"\"", "\"{} {}\"", "[3]"}));
    ASSERT_TRUE(eventually([&] { return all_gone(); }));
    EXPECT_EQ(ch->all().size(), 5u);  // binary and ping frames send nothing
    // The reader left the table by itself: closing now finds nothing.
    auto r = run(commands::ws_disconnect(state_ptr(), Json{{"id", id}}));
    EXPECT_EQ(r.error(), "\"Connection not found for the given id: " + id + "\"");
}

TEST_P(StreamsTest, HandshakeCarriesOnlyTheRouteAndTheToken) {
    hang_stream("/logs");
    auto ch = std::make_shared<RecordingChannel>();
    open(run(commands::ws_logs(state_ptr(), Json{{"level", "INFO"}}, ch)));
    auto rec = requests();
    ASSERT_EQ(rec.size(), 1u);
    auto& r = rec[0];
    EXPECT_EQ(r["target"], tcp() ? "/logs?token=" + kSecret + "&level=info" : "/logs?level=info");
    EXPECT_EQ(header_of(r, "Host"),
              tcp() ? fmt::format("127.0.0.1:{}", core().tcp_port()) : "localhost");
    EXPECT_EQ(header_names(r),
              (std::vector<std::string>{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                        "Sec-WebSocket-Key"}));
    EXPECT_EQ(ch->first(1), std::vector<std::string>{R"({"up":1})"});
}

TEST_P(StreamsTest, LogLevelIsRequiredAndRefusedBeforeConnecting) {
    auto ch = std::make_shared<RecordingChannel>();
    for (Json args : {Json::object(), Json{{"level", "Info"}}, Json{{"level", "warn"}},
                      Json{{"level", nullptr}}, Json{{"level", 3}}}) {
        auto r = run(commands::ws_logs(state_ptr(), args, ch));
        ASSERT_FALSE(r) << args.dump();
        EXPECT_NE(r.error().find("invalid args `level` for command `ws_logs`"), std::string::npos);
    }
    EXPECT_TRUE(requests().empty());
}

TEST_P(StreamsTest, CountedStreamSendsOnlyCounts) {
    core().stream(
        {{"path", "/connections"},
         {"frames", Json::array({R"({"connections":[{"id":"a"},{"id":"b"},{"id":"c"}],"memory":1})",
                                 R"({"connections":[]})", R"({"connections":null})", "text"})},
         {"after", "hang"}});
    auto counted = std::make_shared<RecordingChannel>();
    auto plain = std::make_shared<RecordingChannel>();
    open(run(commands::ws_connections_count(state_ptr(), counted)));
    open(run(commands::ws_connections(state_ptr(), plain)));
    EXPECT_EQ(counted->first(4), (std::vector<std::string>{R"({"count":3})", R"({"count":0})",
                                                           R"({"connections":null})", "\"text\""}));
    EXPECT_EQ(plain->first(1),
              std::vector<std::string>{
                  R"({"connections":[{"id":"a"},{"id":"b"},{"id":"c"}],"memory":1})"});
    EXPECT_EQ(state().stream_table->list_ids().size(), 2u);
}

TEST_P(StreamsTest, DisconnectSendsACloseFrameAndLeavesOtherStreamsOpen) {
    // As the real core, the stand-in reads the frame's bytes but never answers them.
    core().stream({{"path", "/traffic"},
                   {"frames", Json::array({R"({"up":1})"})},
                   {"after", "hang"},
                   {"answer_close", false}});
    auto a = std::make_shared<RecordingChannel>();
    auto b = std::make_shared<RecordingChannel>();
    auto first = open(run(commands::ws_traffic(state_ptr(), a)));
    auto second = open(run(commands::ws_traffic(state_ptr(), b)));
    EXPECT_NE(first, second);
    ASSERT_EQ(a->first(1).size(), 1u);

    // Any accepted id form names the same stream.
    std::string upper = first;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    auto r = run(commands::ws_disconnect(
        state_ptr(), Json{{"id", "{" + upper + "}"}, {"forceTimeout", nullptr}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    EXPECT_FALSE(in_table(first));
    EXPECT_TRUE(in_table(second));
    ASSERT_TRUE(eventually([&] { return open_at_core() == 1; }));
    auto closes = core().streams()["closes"];
    ASSERT_FALSE(closes.empty());
    EXPECT_EQ(closes[0]["reason"], "Disconnected by client");
    EXPECT_EQ(closes[0]["answered"], false);

    auto again = run(commands::ws_disconnect(state_ptr(), Json{{"id", first}}));
    EXPECT_EQ(again.error(), "\"Connection not found for the given id: " + first + "\"");
}

TEST_P(StreamsTest, ClosingNeverWaitsForTheCoresAnswer) {
    // The real core never reads what the client sends; a core that does answer is closed
    // the same way. The clock never moves: a wait for the answer would never end.
    struct Case {
        bool answers;
        Json timeout;
    } cases[] = {
        {false, 1000},
        {false, nullptr},
        // Its answer would come after the connection is gone: nothing waits for it.
        {true, std::numeric_limits<std::uint64_t>::max()},
    };
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    for (auto& c : cases) {
        core().reset();
        core().stream({{"path", "/memory"},
                       {"frames", Json::array({"{}"})},
                       {"after", "hang"},
                       {"answer_close", c.answers}});
        auto ch = std::make_shared<RecordingChannel>();
        auto id = open(run(commands::ws_memory(state_ptr(), ch)));
        ASSERT_EQ(ch->first(1).size(), 1u);

        auto done = start(
            commands::ws_disconnect(state_ptr(), Json{{"id", id}, {"forceTimeout", c.timeout}}));
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << c.timeout.dump();
        EXPECT_EQ(done.get(), "null");
        EXPECT_FALSE(in_table(id));
        ASSERT_TRUE(eventually([&] { return all_gone(); })) << c.timeout.dump();
        EXPECT_EQ(clock.sleepers(), 0u);
    }
}

TEST_P(StreamsTest, DisconnectArgumentsAreCheckedBeforeAnythingIsSent) {
    hang_stream("/traffic");
    auto ch = std::make_shared<RecordingChannel>();
    auto id = open(run(commands::ws_traffic(state_ptr(), ch)));
    struct Case {
        Json args;
        std::string key;
    } cases[] = {
        {Json::object(), "id"},
        {Json{{"id", 5}}, "id"},
        {Json{{"id", "not-a-uuid"}}, "id"},
        {Json{{"id", id}, {"forceTimeout", -1}}, "forceTimeout"},
        {Json{{"id", id}, {"forceTimeout", 1.5}}, "forceTimeout"},
        {Json{{"id", id}, {"forceTimeout", "10"}}, "forceTimeout"},
    };
    for (auto& c : cases) {
        auto r = run(commands::ws_disconnect(state_ptr(), c.args));
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_NE(r.error().find("invalid args `" + c.key + "`"), std::string::npos) << r.error();
    }
    EXPECT_TRUE(in_table(id));
    EXPECT_TRUE(core().streams()["closes"].empty());
}

TEST_P(StreamsTest, ClearAllDropsEveryStreamWithoutCloseFrames) {
    hang_stream("/traffic");
    hang_stream("/logs");
    std::vector<std::shared_ptr<RecordingChannel>> channels;
    for (int i = 0; i < 3; ++i) {
        channels.push_back(std::make_shared<RecordingChannel>());
        open(run(commands::ws_traffic(state_ptr(), channels.back())));
    }
    channels.push_back(std::make_shared<RecordingChannel>());
    open(run(commands::ws_logs(state_ptr(), Json{{"level", "debug"}}, channels.back())));
    ASSERT_TRUE(eventually([&] { return open_at_core() == 4; }));

    EXPECT_EQ(commands::clear_all_ws_connections(state()), "null");
    EXPECT_TRUE(state().stream_table->list_ids().empty());
    ASSERT_TRUE(eventually([&] { return all_gone(); }));
    EXPECT_TRUE(core().streams()["closes"].empty());
    // Nothing left to do: still a success.
    EXPECT_EQ(commands::clear_all_ws_connections(state()), "null");
}

TEST_P(StreamsTest, ReaderEndsWhenTheCoreDropsOrTheInterfaceGoesAway) {
    core().stream({{"path", "/traffic"}, {"frames", Json::array({"{}"})}, {"after", "drop"}});
    auto dropped = std::make_shared<RecordingChannel>();
    auto id = open(run(commands::ws_traffic(state_ptr(), dropped)));
    auto got = dropped->first(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].rfind("\"Websocket error: ", 0), 0u) << got[1];
    ASSERT_TRUE(eventually([&] { return !in_table(id); }));

    // A cut from the core's side mid-stream: one error message, then the reader ends.
    hang_stream("/logs");
    auto cut = std::make_shared<RecordingChannel>();
    auto id3 = open(run(commands::ws_logs(state_ptr(), Json{{"level", "error"}}, cut)));
    ASSERT_EQ(cut->first(1).size(), 1u);
    core().control("POST", "/__cut");
    auto after_cut = cut->first(2);
    ASSERT_EQ(after_cut.size(), 2u);
    EXPECT_EQ(after_cut[1].rfind("\"Websocket error: ", 0), 0u) << after_cut[1];
    ASSERT_TRUE(eventually([&] { return !in_table(id3); }));

    core().stream(
        {{"path", "/memory"}, {"frames", Json::array({"{}"})}, {"interval_ms", 5}, {"count", -1}});
    auto gone = std::make_shared<RecordingChannel>();
    gone->drop();
    auto id2 = open(run(commands::ws_memory(state_ptr(), gone)));
    ASSERT_TRUE(eventually([&] { return all_gone(); }));
    EXPECT_FALSE(in_table(id2));
}

TEST_P(StreamsTest, FailedOpeningsLeaveNothingBehind) {
    auto ch = std::make_shared<RecordingChannel>();
    if (tcp()) {
        core().stream({{"path", "/traffic"}, {"status", 401}});
        auto r = run(commands::ws_traffic(state_ptr(), ch));
        EXPECT_EQ(r.error(), "\"Websocket error: HTTP error: 401 Unauthorized\"");
        update_secret(state(), std::string("wrong"));
        EXPECT_EQ(run(commands::ws_memory(state_ptr(), ch)).error(),
                  "\"Websocket error: HTTP error: 401 Unauthorized\"");
        update_external_host(state(), std::nullopt);
        EXPECT_EQ(run(commands::ws_memory(state_ptr(), ch)).error(),
                  "\"Missing external_host parameter\"");
        update_external_host(state(), std::string("127.0.0.1"));
        update_external_port(state(), 1);
        EXPECT_EQ(run(commands::ws_memory(state_ptr(), ch))
                      .error()
                      .rfind("\"Websocket error: IO error: ", 0),
                  0u);
    } else {
        auto missing = core().socket_path() + ".missing";
        ASSERT_TRUE(update_socket_path(state(), missing));
        auto r = run(commands::ws_traffic(state_ptr(), ch));
        EXPECT_EQ(r.error(), "\"Failed Response, Failed to connect to named pipe: " + missing +
                                 ", No such file or directory (os error 2)\"");
        auto s = make_state(Protocol::LocalSocket);
        auto no_path = std::make_shared<ControllerSettings>(*load_settings(*s));
        no_path->socket_path.reset();
        s->settings.store(no_path);
        EXPECT_EQ(run(commands::ws_traffic(s, ch)).error(), "\"I/O error: missing socket path\"");
    }
    EXPECT_TRUE(state().stream_table->list_ids().empty());
    EXPECT_EQ(registered_cancels(), 0u);
    EXPECT_TRUE(ch->all().empty());
}

TEST_P(StreamsTest, AnUnansweredHandshakeTimesOut) {
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    core().stream({{"path", "/traffic"}, {"hang_handshake", true}});
    auto ch = std::make_shared<RecordingChannel>();
    auto opening = start(commands::ws_traffic(state_ptr(), ch));
    ASSERT_TRUE(eventually([&] { return requests().size() == 1; }));
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(opening.get().error(), "\"Websocket error: IO error: connection timed out\"");
    EXPECT_TRUE(state().stream_table->list_ids().empty());
    EXPECT_EQ(registered_cancels(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, StreamsTest,
                         ::testing::Values(Protocol::LocalSocket, Protocol::Http), transport_name);

// A socket whose queue of pending connections is full counts as busy: it is tried again
// every 50 ms, up to the settings' time-out.
TEST(LocalSocketStreams, BusySocketIsRetriedWithinABound) {
    char dir[] = "/tmp/tw-busy-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/core.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 16; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        fillers.push_back(fd);
        if (rc != 0 && errno == EAGAIN) break;
    }

    base::Runtime rt(2);
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    ControllerSettings s;
    s.socket_path = path;
    auto settings = std::make_shared<const ControllerSettings>(s);
    auto opening = boost::asio::co_spawn(
        rt.executor(),
        connect_ws(settings, rt.executor(), Uuid::new_v4(), "/traffic", std::nullopt),
        boost::asio::use_future);
    // Waiting between attempts, not failing at once.
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    EXPECT_EQ(opening.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::milliseconds(50));
        return opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    auto r = opening.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Failed Response, Failed to connect to named pipe: " + path +
                                       ", Resource temporarily unavailable (os error 11)");

    for (int fd : fillers) ::close(fd);
    ::close(listener);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dravlin::it
