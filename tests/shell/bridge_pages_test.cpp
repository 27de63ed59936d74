#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "support/raw_socket.hpp"

#include "bridge_fixture.hpp"

namespace {

using namespace bridge_testing;

// A page that reads late gets, of a stream whose message supersedes the last, only the
// newest of those that waited; of a bounded sequence, its last messages in order; of any
// other channel, and of its calls, everything.
TEST_F(BridgeTest, APageBehindGetsTheNewestOfEachStreamAndEveryAnswer) {
    WsClient late = ws(main_token_);
    for (int id : {1, 2, 3})
        ASSERT_EQ(late.invoke("keep", {{"onEvent", {{"__channel__", id}}}})["ok"], true);
    ASSERT_EQ(kept_.size(), 3u);
    kept_[0].bound_unsent(1);
    kept_[1].bound_unsent(4);
    // 40 MB a stream, in messages of several parts: far more than the buffers on the way.
    constexpr int kFrames = 400;
    const std::string fill(100u << 10, 'z');
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(kept_[0].send_text(fmt::format(R"({{"i":{},"fill":"{}"}})", i, fill)));
        ASSERT_TRUE(kept_[1].send_text(fmt::format(R"({{"i":{},"fill":"{}"}})", i, fill)));
        if (i % 40 == 0) {
            ASSERT_TRUE(kept_[2].send(Json{{"i", i}}));
            late.send({{"t", "invoke"}, {"id", 5000 + i}, {"cmd", "echo"}, {"args", {{"i", i}}}});
        }
    }
    std::map<int, std::vector<int>> got;
    std::set<int> answered;
    while (got[1].empty() || got[1].back() != kFrames - 1 || got[2].empty() ||
           got[2].back() != kFrames - 1 || got[3].size() < 10 || answered.size() < 10) {
        const Json f = late.recv();
        if (f["t"] == "reply") {
            ASSERT_EQ(f["ok"], true);
            answered.insert(f["value"]["args"]["i"].get<int>());
            continue;
        }
        ASSERT_EQ(f["t"], "channel");
        if (f["channel"] != 3) {
            ASSERT_EQ(f["message"]["fill"].get<std::string>().size(), fill.size());
        }
        got[f["channel"].get<int>()].push_back(f["message"]["i"].get<int>());
    }
    for (int ch : {1, 2}) {
        EXPECT_TRUE(std::ranges::is_sorted(got[ch])) << "channel " << ch;
        EXPECT_LT(got[ch].size(), std::size_t{kFrames / 2})
            << "stale messages of " << ch << " waited for the page";
    }
    // The bounded sequence ends with its last four, none of them replaced.
    ASSERT_GE(got[2].size(), 4u);
    EXPECT_EQ(std::vector<int>(got[2].end() - 4, got[2].end()),
              (std::vector<int>{kFrames - 4, kFrames - 3, kFrames - 2, kFrames - 1}));
    EXPECT_EQ(got[3], (std::vector<int>{0, 40, 80, 120, 160, 200, 240, 280, 320, 360}));
    EXPECT_EQ(answered.size(), 10u);
    EXPECT_EQ(late.invoke("echo")["ok"], true);
}

// Calls that answered large before, read in one burst from a page that reads nothing, run
// one at a time as the page takes their answers instead of all answering into its queue.
TEST_F(BridgeTest, LargeCallsReadInOneBurstRunOneAtATime) {
    restart({}, 64u << 20, 256u << 10);
    WsClient page = ws(main_token_);
    auto warm = std::async(std::launch::async, [&] {
        return page.invoke("bigslow", {{"n", -1}, {"bytes", 1u << 20}});
    });
    gate_waiting_.acquire();
    open_gates();
    ASSERT_EQ(warm.get()["ok"], true);

    constexpr int kCalls = 6;
    for (int i = 0; i < kCalls; ++i)
        page.send({{"t", "invoke"},
                   {"id", 2000 + i},
                   {"cmd", "bigslow"},
                   {"args", {{"n", i}, {"bytes", 4u << 20}}}});
    // Answered after every request before it was read: a small call is not held up.
    ASSERT_EQ(page.invoke("echo")["ok"], true);
    EXPECT_EQ(dispatched_.load(), 3) << "the large calls of the burst all started at once";

    std::set<int> answered;
    for (int i = 0; i < kCalls; ++i) {
        gate_waiting_.acquire();
        EXPECT_EQ(big_running_.load(), 1);
        open_gates();
        for (const std::size_t before = answered.size(); answered.size() == before;) {
            const Json f = page.recv();
            if (f["t"] != "reply") continue;
            ASSERT_EQ(f["ok"], true);
            EXPECT_EQ(f["value"]["fill"].get<std::string>().size(), 4u << 20);
            answered.insert(f["value"]["n"].get<int>());
        }
    }
    EXPECT_EQ(answered, (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(max_big_.load(), 1);
}

// The last page gone, the process idles: the code the pages' calls ran leaves the resident
// set, and the bridge still serves the next page.
TEST_F(BridgeTest, TheLastPageClosingLetsGoOfTheCodeItsCallsRan) {
    auto first = ws(main_token_);
    auto second = ws(main_token_);
    ASSERT_EQ(first.invoke("echo", {{"n", 1}})["ok"], true);
    ASSERT_EQ(second.invoke("echo", {{"n", 2}})["ok"], true);
    // What the release does to the resident set is the platform tests' to check: here other
    // processes running this program share its pages, which keeps them resident.
    const auto released = idle_releases_.load();
    first.close();
    EXPECT_EQ(idle_releases_.load(), released) << "a page is still open";
    second.close();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (idle_releases_.load() == released && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    EXPECT_EQ(idle_releases_.load(), released + 1);
    auto next = ws(main_token_);
    EXPECT_EQ(next.invoke("echo", {{"n", 3}})["value"]["args"]["n"], 3);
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

TEST_F(BridgeTest, EveryServeOfAFileIsWholeWhetherKeptOrNot) {
    HttpClient http(bridge_->port());
    const std::map<std::string, std::string> cookie = {{"Cookie", "tw_token=" + main_token_}};
    // The large file is past what the bridge keeps decoded; the others are kept.
    for (int round = 0; round < 2; ++round) {
        HttpReply big = http.get("/assets/big-BBBBBBBB.js", cookie);
        EXPECT_EQ(big.status, 200);
        EXPECT_EQ(big.headers["Content-Type"], "text/javascript");
        EXPECT_EQ(big.body, std::string(4u << 20, ' '));
        HttpReply small = http.get("/assets/index-AAAAAAAA.js", cookie);
        EXPECT_EQ(small.body, "export {};");
        EXPECT_EQ(small.headers["Content-Length"], "10");
        EXPECT_EQ(http.get("/", cookie).body, "<!doctype html><div id=\"root\"></div>");
    }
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

TEST_F(BridgeTest, AFloodOfIdleConnectionsNeitherBlocksTheInterfaceNorKeepsDescriptors) {
    base::ManualClock clock;
    base::ScopedTimeSource use(clock);
    utils::conn::Limits limits;
    limits.max_connections = 8;
    restart(limits, 32u << 20);
    WsClient page = ws(main_token_);
    const std::size_t before = tw_test::open_descriptors();

    std::vector<tw_test::RawSocket> flood;
    for (int i = 0; i < 40; ++i) {
        flood.emplace_back(bridge_->port());
        ASSERT_TRUE(flood.back().connected());
        if (i % 2) {
            ASSERT_TRUE(flood.back().send("GET / HTTP/1.1\r\nHost: "));  // half sent
        }
    }
    const auto closed = [&] {
        return std::count_if(flood.begin(), flood.end(), [](auto& f) { return f.peer_closed(); });
    };
    // The open page keeps answering, and a new caller is served: the oldest idle make room.
    EXPECT_EQ(page.invoke("echo")["ok"], true);
    const std::string got = tw_test::RawSocket(bridge_->port()).get_and_close("/", host());
    EXPECT_TRUE(got.starts_with("HTTP/1.1 401")) << got;
    EXPECT_TRUE(eventually([&] { return closed() >= 32; })) << closed();
    // The rest wait for a request no longer than the request time-out.
    EXPECT_TRUE(eventually([&] {
        clock.advance(limits.sweep_period);
        return closed() == 40;
    }));
    flood.clear();
    // At most: the set-up's bridge, stopped by the restart, closes its listener and
    // connections on the runtime's threads, which can come after `before` was counted (the
    // sanitized build once saw one fewer at the end).
    EXPECT_TRUE(eventually([&] { return tw_test::open_descriptors() <= before; }))
        << tw_test::open_descriptors() << " open, " << before << " before";
    EXPECT_EQ(page.invoke("echo")["ok"], true);
}

TEST_F(BridgeTest, AnAnswerTheCallerDoesNotReadIsGivenUpAtItsDeadline) {
    base::ManualClock clock;
    base::ScopedTimeSource use(clock);
    restart({}, 32u << 20);
    // Pipelined requests for a large file and no reading: the answers fill the buffers.
    tw_test::RawSocket slow(bridge_->port());
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "GET /assets/big-BBBBBBBB.js?token=" + main_token_ +
                " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    ASSERT_TRUE(slow.send(many));
    EXPECT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return slow.peer_closed();
    }));
}

// A page busy elsewhere reads nothing for a while, far past the queue limit: large answers
// and a burst of events wait for it, and it gets every answer once it reads. Its requests
// wait in its socket meanwhile, and a repeated event is not queued twice.
TEST_F(BridgeTest, APageThatReadsLateKeepsItsConnectionAndEveryAnswer) {
    base::ManualClock clock;  // never moves: the page is not stalled, only behind
    base::ScopedTimeSource use(clock);
    restart({}, 1u << 20, 256u << 10);
    WsClient late = ws(main_token_);
    for (const char* e : {"big", "tick", "note"})
        ASSERT_EQ(late.invoke("plugin:event|listen", {{"event", e}})["ok"], true);
    constexpr int kCalls = 40;
    for (int i = 0; i < kCalls; ++i)
        late.send({{"t", "invoke"},
                   {"id", 1000 + i},
                   {"cmd", "big"},
                   {"args", {{"n", i}, {"bytes", 256u << 10}}}});
    // 32 MB of distinct events ahead of the burst: more than every buffer on the way holds.
    for (int i = 0; i < 128; ++i)
        bridge_->emit("main", "big", Json{{"i", i}, {"fill", std::string(256u << 10, 'y')}});
    for (int i = 0; i < 500; ++i) bridge_->emit("main", "tick", nullptr);
    for (int i = 0; i < 20; ++i) bridge_->emit("main", "note", i);

    std::set<int> answered;
    int big = 0, ticks = 0;
    std::vector<int> notes;
    while (static_cast<int>(answered.size()) < kCalls || notes.size() < 20) {
        Json f = late.recv();
        if (f["t"] == "reply") {
            ASSERT_EQ(f["ok"], true) << f.dump().substr(0, 200);
            EXPECT_EQ(f["value"]["fill"].get<std::string>().size(), 256u << 10);
            answered.insert(f["value"]["n"].get<int>());
        } else if (f["event"] == "big") {
            ++big;
        } else if (f["event"] == "tick") {
            ++ticks;
        } else if (f["event"] == "note") {
            notes.push_back(f["payload"].get<int>());
        }
    }
    EXPECT_EQ(static_cast<int>(answered.size()), kCalls);
    EXPECT_EQ(big, 128);
    EXPECT_GE(ticks, 1);
    EXPECT_LT(ticks, 500) << "a repeated event was queued again while the page was behind";
    EXPECT_EQ(notes, (std::vector<int>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                       10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(late.invoke("echo")["ok"], true);
}

TEST_F(BridgeTest, APageThatReadsNothingForLongIsClosedBeforeItGrowsTheProcess) {
    base::ManualClock clock;
    base::ScopedTimeSource use(clock);
    restart({}, 1u << 20, 256u << 10);
    WsClient stuck = ws(main_token_);
    ASSERT_EQ(stuck.invoke("plugin:event|listen", {{"event", "big"}})["ok"], true);
    // A channel of the page's: it is dropped when the bridge gives the page up.
    ASSERT_EQ(stuck.invoke("keep", {{"onEvent", {{"__channel__", 7}}}})["ok"], true);
    const auto page_channel = [&] {
        std::lock_guard lock(kept_mutex_);
        return kept_.back();
    };
    for (int i = 0; i < 64; ++i)  // 16 MB, more than the buffers on the way take
        bridge_->emit("main", "big", Json{{"i", i}, {"fill", std::string(256u << 10, 'x')}});
    EXPECT_FALSE(page_channel().dropped());
    // Time passes with nothing read; the next output finds the page stalled.
    int more = 0;
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(61));
        bridge_->emit("main", "big", Json{{"more", ++more}});
        return page_channel().dropped();
    }));
    int frames = 0;
    try {
        while (true) {
            stuck.recv();
            ++frames;
        }
    } catch (const std::exception&) {
    }
    EXPECT_LT(frames, 64) << "everything was kept for a page that did not read";
    // Other pages are untouched.
    EXPECT_EQ(ws(main_token_).invoke("echo")["ok"], true);
}

TEST_F(BridgeTest, AcceptWaitsInsteadOfSpinningWhenDescriptorsRunOut) {
#if defined(__SANITIZE_ADDRESS__)
    // UBSan checks a dynamic type by writing its vtable into a pipe it opens: in a process
    // without a free descriptor a new check fails and reports a valid object's vptr as
    // invalid, and a suppressions file did not hold those reports back.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    // The set-up's bridge stops before the clock changes: a sweeper of it that had not yet
    // started would otherwise sleep on the manual clock and be counted below.
    bridge_->stop();
    base::ManualClock clock;
    base::ScopedTimeSource use(clock);
    restart({}, 32u << 20);
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }))  // the deadline sweeper
        << clock.sleepers() << " sleepers";
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // Room for the client's socket (the lowest free number) and not for the one the bridge
    // would accept.
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    tw_test::RawSocket waiting(bridge_->port());
    const bool paused = eventually([&] { return clock.sleepers() == 2; });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(waiting.connected());
    EXPECT_TRUE(paused) << "the accept loop did not pause";
    // Once descriptors are back, the waiting caller is served.
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(waiting.get_and_close("/", host()).starts_with("HTTP/1.1 401"));
}

}  // namespace
