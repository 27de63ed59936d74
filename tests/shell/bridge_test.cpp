#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <semaphore>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "shell/asset_build.hpp"
#include "shell/asset_handler.hpp"
#include "shell/bridge.hpp"
#include "support/bridge_client.hpp"
#include "support/raw_socket.hpp"
#include "support/test_assets.hpp"

namespace {

using namespace tw_test;
using shell::Bridge;
using shell::Invocation;
using shell::InvokeResult;
namespace asio = boost::asio;

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            tw_test::build_assets(table_, view_,
                                  {{"/index.html", "<!doctype html><div id=\"root\"></div>"},
                                   {"/assets/index-AAAAAAAA.js", "export {};"},
                                   {"/assets/big-BBBBBBBB.js", std::string(4u << 20, ' ')}}));

        restart({}, 32u << 20);
    }

    // A bridge of its own bounds (started after a test installs its clock).
    void restart(utils::conn::Limits limits, std::size_t max_queued,
                 std::size_t pause_reading = 4u << 20) {
        if (bridge_) bridge_->stop();
        Bridge::Options opts;
        opts.assets = &view_;
        opts.policy = shell::permissions::build_policy();
        opts.dispatch = [this](Invocation inv) { return dispatch(std::move(inv)); };
        opts.answer = answer_;
        opts.limits = limits;
        opts.max_queued_bytes = max_queued;
        opts.pause_reading_bytes = pause_reading;
        opts.page_language = page_language_;
        opts.page_settings = page_settings_;
        opts.local_file_roots = local_file_roots_;
        opts.page_scripts = page_scripts_;
        opts.on_idle = [this] {
            Bridge::release_idle_memory();
            ++idle_releases_;
        };
        auto b = Bridge::start(rt_.executor(), std::move(opts));
        ASSERT_TRUE(b) << b.error().chained();
        bridge_ = std::move(*b);
        main_token_ = bridge_->register_window("main");
        splash_token_ = bridge_->register_window("update-splash");
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }
    // The runtime's threads may still be answering a request the stop cut off; they end
    // here, while the files and state they read are alive.
    void TearDown() override {
        if (bridge_) bridge_->stop();
        rt_.shutdown();
    }

    // Waits until the test opens the gate; a cancelled wait is the opening.
    asio::awaitable<void> wait_at_gate() {
        auto ex = co_await asio::this_coro::executor;
        auto gate = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
        {
            std::lock_guard lock(gate_mutex_);
            gates_.push_back(gate);
        }
        gate_waiting_.release();
        co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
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
        if (inv.command == "keep") {
            std::lock_guard lock(kept_mutex_);
            kept_.push_back(inv.channel("onEvent"));
            co_return Json(nullptr);
        }
        if (inv.command == "slow") {
            co_await wait_at_gate();
            co_return Json{{"slow", inv.args.value("n", 0)}};
        }
        if (inv.command == "bigslow") {
            // A large answer once the test opens the gate; counts how many run at once.
            const int now = ++big_running_;
            for (int seen = max_big_; now > seen && !max_big_.compare_exchange_weak(seen, now);) {
            }
            co_await wait_at_gate();
            --big_running_;
            co_return Json{{"n", inv.args.value("n", 0)},
                           {"fill", std::string(inv.args.value("bytes", 0u), 'x')}};
        }
        if (inv.command == "hold") {
            // Holds its thread, as a command that works without waiting does.
            hold_started_.release();
            hold_release_.acquire();
            co_return Json("held");
        }
        if (inv.command == "big")
            co_return Json{{"n", inv.args.value("n", 0)},
                           {"fill", std::string(inv.args.value("bytes", 0u), 'x')}};
        if (inv.command == "written")
            co_return inv.text_answer ? ipc::json_text_answer(R"({"b":[1,"\u00e9"],"c":null})")
                                      : Json("a tree");
        co_return Json{{"ran", inv.command}};
    }

    std::string origin() const { return bridge_->origin(); }
    WsClient ws(const std::string& token) { return WsClient(bridge_->port(), token, origin()); }

    std::function<bool(Invocation&, const Bridge::Options::ReplyMaker&)> answer_;
    std::function<std::optional<std::string>()> page_language_;
    std::function<std::optional<std::string>()> page_settings_;
    shell::local_files::LocalFiles::Roots local_file_roots_;
    std::string page_scripts_;
    base::Runtime rt_{2};
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
    std::unique_ptr<Bridge> bridge_;
    std::string main_token_, splash_token_;
    std::atomic<int> dispatched_{0};
    std::atomic<int> big_running_{0}, max_big_{0};
    // Times the last page going left the process idle.
    std::atomic<std::size_t> idle_releases_{0};
    std::promise<void> dropped_;
    bool after_drop_send_ = true;
    std::mutex kept_mutex_;
    std::vector<shell::Channel> kept_;
    std::counting_semaphore<> gate_waiting_{0};
    std::binary_semaphore hold_started_{0};
    std::binary_semaphore hold_release_{0};
    std::mutex gate_mutex_;
    std::vector<std::shared_ptr<asio::steady_timer>> gates_;

    // Lets every waiting "slow" call finish.
    void open_gates() {
        std::lock_guard lock(gate_mutex_);
        for (auto& g : gates_) asio::post(g->get_executor(), [g] { g->cancel(); });
        gates_.clear();
    }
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

TEST_F(BridgeTest, AnAnswerWrittenAsTextGoesOutAsItsJson) {
    WsClient c = ws(main_token_);
    Json r = c.invoke("written");
    EXPECT_EQ(r, (Json{{"t", "reply"},
                       {"id", r["id"]},
                       {"ok", true},
                       {"value", {{"b", {1, "\u00e9"}}, {"c", nullptr}}}}));
    EXPECT_TRUE(r["id"].is_number());
}

TEST_F(BridgeTest, AWaitingCallHoldsUpNeitherLaterCallsNorOtherPages) {
    WsClient c = ws(main_token_);
    c.send({{"t", "invoke"}, {"id", 100}, {"cmd", "slow"}, {"args", {{"n", 1}}}});
    gate_waiting_.acquire();
    // The quick calls after it are answered while it waits, each under its own id and in
    // the order sent.
    for (int id = 101; id <= 103; ++id)
        c.send({{"t", "invoke"}, {"id", id}, {"cmd", "echo"}, {"args", {{"k", id}}}});
    for (int id = 101; id <= 103; ++id) {
        Json r = c.recv();
        EXPECT_EQ(r["id"], id);
        EXPECT_EQ(r["value"]["args"]["k"], id);
    }
    WsClient other = ws(splash_token_);
    EXPECT_EQ(other.invoke("echo")["value"]["window"], "update-splash");

    // A second waiting call on the same page; each answer goes to its own call.
    c.send({{"t", "invoke"}, {"id", 104}, {"cmd", "slow"}, {"args", {{"n", 2}}}});
    gate_waiting_.acquire();
    open_gates();
    std::map<int, Json> replies;
    for (int i = 0; i < 2; ++i) {
        Json r = c.recv();
        replies[r["id"].get<int>()] = r;
    }
    EXPECT_EQ(replies[100]["value"], (Json{{"slow", 1}}));
    EXPECT_EQ(replies[104]["value"], (Json{{"slow", 2}}));
    EXPECT_EQ(c.invoke("echo")["ok"], true);
}

TEST_F(BridgeTest, ACallThatHoldsItsThreadStallsNoOtherPage) {
    WsClient busy = ws(main_token_);
    WsClient other = ws(splash_token_);
    busy.send({{"t", "invoke"}, {"id", 1}, {"cmd", "hold"}});
    hold_started_.acquire();
    EXPECT_EQ(other.invoke("echo")["value"]["window"], "update-splash");
    // A page that connects while the call holds is served as well.
    WsClient late = ws(main_token_);
    EXPECT_EQ(late.invoke("echo")["ok"], true);
    hold_release_.release();
    EXPECT_EQ(busy.recv()["value"], "held");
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

// A message of `bytes` or more: a JSON array of texts in which every length of character
// occurs, so that the cuts of its parts fall inside characters.
std::string long_message(std::size_t bytes, std::string_view tag) {
    std::string out = "[";
    for (int i = 0; out.size() < bytes; ++i) {
        if (i > 0) out += ',';
        out += fmt::format(R"("{}-{}-aé€😀")", tag, i);
    }
    return out + "]";
}

TEST_F(BridgeTest, ChannelTextGoesIntoTheFrameAsItIs) {
    WsClient c = ws(main_token_);
    ASSERT_EQ(c.invoke("keep", {{"onEvent", {{"__channel__", 3}}}})["ok"], true);
    shell::Channel ch = kept_.at(0);
    // Not decoded and written again: spacing and escapes stay the sender's.
    ASSERT_TRUE(ch.send_text(R"({ "up" : 1, "host":"é" })"));
    EXPECT_EQ(c.recv_text(), R"({"t":"channel","channel":3,"message":{ "up" : 1, "host":"é" }})");
    // A text that is not UTF-8 cannot go out as it is: it arrives as a replaced string and
    // the connection stays.
    ASSERT_TRUE(ch.send_text("\"a\xff\""));
    EXPECT_EQ(c.recv(), (Json{{"t", "channel"}, {"channel", 3}, {"message", "\"a\uFFFD\""}}));
    ASSERT_TRUE(ch.send(Json{{"n", 1}}));
    EXPECT_EQ(c.recv_text(), R"({"t":"channel","channel":3,"message":{"n":1}})");
}

TEST_F(BridgeTest, LongChannelMessagesArriveInPartsWholeAndUnmixed) {
    WsClient c = ws(main_token_);
    ASSERT_EQ(c.invoke("keep", {{"onEvent", {{"__channel__", 1}}}})["ok"], true);
    ASSERT_EQ(c.invoke("keep", {{"onEvent", {{"__channel__", 2}}}})["ok"], true);
    const std::string one = long_message(3 * shell::kFramePartBytes, "one");
    const std::string two = long_message(2 * shell::kFramePartBytes + 7, "two");
    ASSERT_EQ(kept_.size(), 2u);
    // Two senders at once: the parts of one message must not come between another's.
    constexpr int kEach = 4;
    std::thread a([&] {
        for (int i = 0; i < kEach; ++i) kept_[0].send_text(one);
    });
    std::thread b([&] {
        for (int i = 0; i < kEach; ++i) {
            kept_[1].send_text(two);
            kept_[1].send(Json{{"small", i}});
        }
    });
    a.join();
    b.join();

    std::map<int, std::vector<Json>> got;
    std::size_t parts = 0;
    std::string pending;
    while (got[1].size() + got[2].size() < 3 * kEach) {
        const std::string raw = c.recv_text();
        ASSERT_LE(raw.size(), shell::kFramePartBytes + 1);
        if (raw.starts_with('+')) {
            ++parts;
            pending += raw.substr(1);
            continue;
        }
        const Json f = Json::parse(pending + raw);
        pending.clear();
        got[f["channel"].get<int>()].push_back(f["message"]);
    }
    EXPECT_GE(parts, std::size_t{kEach * (3 + 2)});
    const Json one_value = Json::parse(one);
    const Json two_value = Json::parse(two);
    ASSERT_EQ(got[1].size(), std::size_t{kEach});
    for (const Json& m : got[1]) EXPECT_EQ(m, one_value);
    std::vector<Json> expected_two;
    for (int i = 0; i < kEach; ++i) {
        expected_two.push_back(two_value);
        expected_two.push_back(Json{{"small", i}});
    }
    EXPECT_EQ(got[2], expected_two);
}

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

// The calls the application takes to answer through a reply get the same answers as those
// it runs as tasks, from the page loop or another thread, and a throw before or after it
// made the reply is the call's error; what it leaves goes to the tasks,
// and so does a call whose last answer was large, which waits for its turn there.
TEST_F(BridgeTest, CallsAnsweredThroughAReplyGetTheirAnswersAsTasksDo) {
    std::atomic<int> big_in_place{0};
    std::optional<std::thread> later;
    answer_ = [&](Invocation& inv, const Bridge::Options::ReplyMaker& make_reply) {
        if (inv.command == "echo") return false;
        if (inv.command == "throws_first") throw std::runtime_error("broke first");
        const std::function<void(InvokeResult)> reply = make_reply();
        if (inv.command == "now") {
            reply(Json{{"now", inv.window}, {"args", inv.args}});
        } else if (inv.command == "refused") {
            reply(std::unexpected(Json("no")));
        } else if (inv.command == "later") {
            later.emplace([reply] { reply(Json("later")); });
        } else if (inv.command == "throws") {
            throw std::runtime_error("broke");
        } else if (inv.command == "big") {
            ++big_in_place;
            reply(Json{{"fill", std::string(inv.args.value("bytes", 0u), 'x')}});
        } else {
            return false;
        }
        return true;
    };
    restart({}, 64u << 20, 256u << 10);  // large from 64 KiB
    WsClient c = ws(main_token_);
    EXPECT_EQ(c.invoke("now", {{"a", 1}})["value"], (Json{{"now", "main"}, {"args", {{"a", 1}}}}));
    const Json refused = c.invoke("refused");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "no");
    EXPECT_EQ(c.invoke("later")["value"], "later");
    later->join();
    const Json thrown = c.invoke("throws");
    EXPECT_EQ(thrown["ok"], false);
    EXPECT_EQ(thrown["error"], "broke");
    const Json thrown_first = c.invoke("throws_first");
    EXPECT_EQ(thrown_first["ok"], false);
    EXPECT_EQ(thrown_first["error"], "broke first");
    EXPECT_EQ(dispatched_.load(), 0);
    EXPECT_EQ(c.invoke("echo")["value"]["window"], "main");
    EXPECT_EQ(dispatched_.load(), 1);

    EXPECT_EQ(c.invoke("big", {{"bytes", 128u << 10}})["value"]["fill"].get<std::string>().size(),
              128u << 10);
    EXPECT_EQ(c.invoke("big", {{"bytes", 10}})["value"]["fill"].get<std::string>().size(), 10u);
    EXPECT_EQ(big_in_place.load(), 1) << "a call that answered large did not wait for its turn";
    EXPECT_EQ(dispatched_.load(), 2);
    EXPECT_EQ(c.invoke("big", {{"bytes", 10}})["value"]["fill"].get<std::string>().size(), 10u);
    EXPECT_EQ(big_in_place.load(), 2);
}

TEST(FrameParts, ShortFramesStayWholeAndLongOnesAreCutBetweenCharacters) {
    // 1-, 2-, 3- and 4-byte characters in turn, so every limit cuts into some of them.
    std::string frame;
    for (int i = 0; i < 12; ++i) frame += "a\u00e9€😀";
    struct Case {
        std::size_t max_part;
        bool whole;
    };
    const Case cases[] = {{frame.size(), true},
                          {frame.size() + 1, true},
                          {frame.size() - 1, false},
                          {64, false},
                          {5, false},
                          {4, false},
                          {3, false},
                          {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_part);
        const auto parts = shell::frame_parts(frame, c.max_part);
        if (c.whole) {
            EXPECT_EQ(parts, std::vector<std::string>{frame});
            continue;
        }
        ASSERT_GE(parts.size(), 2u);
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            const std::string_view body =
                last ? std::string_view(parts[i]) : std::string_view(parts[i]).substr(1);
            EXPECT_EQ(parts[i].starts_with('+'), !last) << i;
            EXPECT_TRUE(base::utf8::is_valid(body)) << i;
            EXPECT_FALSE(body.empty()) << i;
            // Only a character longer than the limit makes a part longer than it.
            if (c.max_part >= 4) {
                EXPECT_LE(body.size(), c.max_part) << i;
            }
            joined += body;
        }
        EXPECT_EQ(joined, frame);
    }
}

TEST_F(BridgeTest, ClosingThePageDropsItsChannels) {
    auto c = std::make_unique<WsClient>(bridge_->port(), main_token_, origin());
    ASSERT_EQ(c->invoke("stream", {{"onEvent", {{"__channel__", 1}}}})["ok"], true);
    c->close();
    dropped_.get_future().get();
    EXPECT_FALSE(after_drop_send_);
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

TEST_F(BridgeTest, LocalFilesGoOnlyToThePageAndCannotRunOnItsOrigin) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("bridge-icons-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "cache");
    std::ofstream(dir / "cache" / "a.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
    local_file_roots_ = [dir] { return std::vector<std::filesystem::path>{dir}; };
    restart({}, 32u << 20);
    const std::string address = shell::local_files::address_of(dir / "cache" / "a.svg");
    HttpClient http(bridge_->port());
    EXPECT_EQ(http.get(address).status, 401);
    const std::string cookie = "tw_token=" + main_token_;
    HttpReply svg = http.get(address, {{"Cookie", cookie}});
    EXPECT_EQ(svg.status, 200);
    EXPECT_EQ(svg.headers["Content-Type"], "image/svg+xml");
    EXPECT_EQ(svg.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_TRUE(svg.headers["Content-Security-Policy"].starts_with("sandbox;"));
    EXPECT_EQ(svg.body, "<svg xmlns='http://www.w3.org/2000/svg'/>");
    // Nothing outside the roots, and the interface's own files are not reached this way.
    EXPECT_EQ(http.get("/local-file/etc/passwd", {{"Cookie", cookie}}).status, 404);
    EXPECT_EQ(http.get("/local-file/assets/index-AAAAAAAA.js", {{"Cookie", cookie}}).status, 404);
    std::filesystem::remove_all(dir);
}

TEST_F(BridgeTest, TheIndexPageCarriesTheSettingsLanguageAsItIsWhenServed) {
    const std::string page =
        "<!doctype html><html><head><title>T</title></head><body><div id=\"root\"></div></body>"
        "</html>";
    ASSERT_TRUE(tw_test::build_assets(
        table_, view_,
        {{"/index.html", page}, {"/assets/index-AAAAAAAA.js", "export const head = '<head>';"}}));
    std::mutex language_mutex;
    std::optional<std::string> language = "en";
    bool unreadable = false;
    page_language_ = [&]() -> std::optional<std::string> {
        std::lock_guard lock(language_mutex);
        if (unreadable) throw std::runtime_error("the settings file cannot be read");
        return language;
    };
    restart({}, 32u << 20);
    const auto set = [&](std::optional<std::string> value, bool fails) {
        std::lock_guard lock(language_mutex);
        language = std::move(value);
        unreadable = fails;
    };

    HttpClient http(bridge_->port());
    const std::string cookie = "tw_token=" + main_token_;
    const auto with_meta = [](std::string_view content) {
        return "<!doctype html><html><head><meta name=\"tarnwick-language\" content=\"" +
               std::string(content) +
               "\"><title>T</title></head><body><div id=\"root\"></div></body></html>";
    };
    HttpReply first = http.get("/?token=" + main_token_);
    EXPECT_EQ(first.body, with_meta("en"));
    // Revalidated on every load, so a changed language is never taken from the cache.
    EXPECT_EQ(first.headers["Cache-Control"], "no-cache");
    // Interface routes fall back to the same page.
    EXPECT_EQ(http.get("/proxies", {{"Cookie", cookie}}).body, with_meta("en"));

    // A changed setting shows on the next load; what the settings hold cannot leave the
    // attribute.
    set("zh\"><script>alert('x')</script>&", false);
    EXPECT_EQ(http.get("/", {{"Cookie", cookie}}).body,
              with_meta("zh&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;"));

    // Settings that cannot be read, or hold no language: the page as built.
    set("en", true);
    EXPECT_EQ(http.get("/", {{"Cookie", cookie}}).body, page);
    set(std::nullopt, false);
    EXPECT_EQ(http.get("/", {{"Cookie", cookie}}).body, page);
    set("", false);
    EXPECT_EQ(http.get("/", {{"Cookie", cookie}}).body, page);

    // Other files go out as they are.
    set("en", false);
    EXPECT_EQ(http.get("/assets/index-AAAAAAAA.js", {{"Cookie", cookie}}).body,
              "export const head = '<head>';");
    // Back to a language served before, and on to another, each shows on the next load.
    EXPECT_EQ(http.get("/", {{"Cookie", cookie}}).body, with_meta("en"));
    set("de", false);
    EXPECT_EQ(http.get("/settings", {{"Cookie", cookie}}).body, with_meta("de"));
    EXPECT_EQ(http.get("/", {{"Cookie", cookie}}).body, with_meta("de"));
}

TEST_F(BridgeTest, TheIndexPageCarriesTheSettingsAndIsThenNeverStored) {
    const std::string page = "<!doctype html><html><head><title>T</title></head></html>";
    ASSERT_TRUE(tw_test::build_assets(table_, view_, {{"/index.html", page}}));
    std::mutex settings_mutex;
    std::optional<std::string> settings = R"({"language":"de"})";
    bool unreadable = false;
    page_language_ = [] { return std::optional<std::string>("de"); };
    page_settings_ = [&]() -> std::optional<std::string> {
        std::lock_guard lock(settings_mutex);
        if (unreadable) throw std::runtime_error("the settings file cannot be read");
        return settings;
    };
    restart({}, 32u << 20);
    const auto set = [&](std::optional<std::string> value, bool fails) {
        std::lock_guard lock(settings_mutex);
        settings = std::move(value);
        unreadable = fails;
    };
    const auto with = [](std::string_view json) {
        return R"(<!doctype html><html><head><meta name="tarnwick-language" content="de">)"
               R"(<script type="application/json" id="tarnwick-settings">)" +
               std::string(json) + "</script><title>T</title></head></html>";
    };

    HttpClient http(bridge_->port());
    const std::string cookie = "tw_token=" + main_token_;
    HttpReply first = http.get("/?token=" + main_token_);
    EXPECT_EQ(first.body, with(R"({"language":"de"})"));
    EXPECT_EQ(first.headers["Cache-Control"], "no-store");

    // A changed record shows on the next load, and no text it holds can end the element.
    set(R"({"note":"</script><!-- x"})", false);
    EXPECT_EQ(http.get("/profile", {{"Cookie", cookie}}).body,
              with(R"({"note":"\u003c/script>\u003c!-- x"})"));

    // Settings that cannot be read: the page with the language only, revalidated as before,
    // and the interface asks for the settings itself.
    for (const bool fails : {true, false}) {
        set(fails ? std::optional<std::string>("{}") : std::nullopt, fails);
        HttpReply r = http.get("/", {{"Cookie", cookie}});
        EXPECT_EQ(r.body, R"(<!doctype html><html><head><meta name="tarnwick-language" )"
                          R"(content="de"><title>T</title></head></html>)")
            << fails;
        EXPECT_EQ(r.headers["Cache-Control"], "no-cache") << fails;
    }
}

TEST_F(BridgeTest, ABrowserTakingBrotliGetsTheEmbeddedStreamsAndThePageAsItIsServed) {
    HttpClient http(bridge_->port());
    const std::string cookie = "tw_token=" + main_token_;
    const std::map<std::string, std::string> brotli = {
        {"Cookie", cookie}, {"Accept-Encoding", "gzip, deflate, br, zstd"}};
    for (const std::string path : {"/assets/index-AAAAAAAA.js", "/assets/big-BBBBBBBB.js"}) {
        HttpReply r = http.get(path, brotli);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.headers["Content-Encoding"], "br") << path;
        EXPECT_EQ(r.headers["Content-Type"], "text/javascript") << path;
        EXPECT_EQ(r.headers["Vary"], "Accept-Encoding") << path;
        const auto decoded = shell::assets::brotli_decode(
            {reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size()});
        ASSERT_TRUE(decoded) << path;
        EXPECT_EQ(*decoded, *view_.get(path)) << path;
    }
    // The page carries what is put into it, so it goes out as it is.
    HttpReply page = http.get("/", brotli);
    EXPECT_EQ(page.headers.count("Content-Encoding"), 0u);
    EXPECT_EQ(page.body, "<!doctype html><div id=\"root\"></div>");
    // Refused, or not offered: the file itself.
    for (const std::string refusal : {"br;q=0", "gzip, deflate"}) {
        HttpReply r = http.get("/assets/index-AAAAAAAA.js",
                               {{"Cookie", cookie}, {"Accept-Encoding", refusal}});
        EXPECT_EQ(r.headers.count("Content-Encoding"), 0u) << refusal;
        EXPECT_EQ(r.body, "export {};") << refusal;
    }
    // Missing stays missing, and nothing is served without the token.
    EXPECT_EQ(http.get("/assets/missing-BBBBBBBB.js", brotli).status, 404);
    EXPECT_EQ(http.get("/assets/index-AAAAAAAA.js", {{"Accept-Encoding", "br"}}).status, 401);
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

TEST(PageLanguage, GoesRightAfterTheOpeningHeadTagOrNowhere) {
    struct Case {
        std::string_view page;
        std::string_view expected;
    };
    const Case cases[] = {
        {"<html><head><title>",
         R"(<html><head><meta name="tarnwick-language" content="de"><title>)"},
        {"<HTML><HEAD data-x=\"1\">x",
         R"(<HTML><HEAD data-x="1"><meta name="tarnwick-language" content="de">x)"},
        // Tags that only begin alike are passed over.
        {"<header></header><head>",
         R"(<header></header><head><meta name="tarnwick-language" content="de">)"},
        {"<html><body><header>x</header></body></html>",
         "<html><body><header>x</header></body></html>"},
        {"<!doctype html><div></div>", "<!doctype html><div></div>"},
        {"<head", "<head"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::assets::with_page_language(std::string(c.page), "de"), c.expected)
            << c.page;
}

TEST(PageScripts, RunFirstInTheHeadAndCannotEndTheirElement) {
    EXPECT_EQ(shell::assets::with_page_scripts(
                  "<html><head><script type=\"module\" src=\"/assets/i.js\"></script>",
                  "a('</script><b>')"),
              "<html><head><script>a('<\\/script><b>')</script>"
              "<script type=\"module\" src=\"/assets/i.js\"></script>");
    EXPECT_EQ(shell::assets::with_page_scripts("<body></body>", "x()"), "<body></body>");
}

TEST_F(BridgeTest, ThePageScriptsComeBeforeEverythingElseOfTheIndexPage) {
    ASSERT_TRUE(tw_test::build_assets(
        table_, view_,
        {{"/index.html", "<!doctype html><html><head><title>T</title></head></html>"}}));
    page_settings_ = [] { return std::optional<std::string>(R"({"a":1})"); };
    page_scripts_ = "window.ran = 1;";
    restart({}, 32u << 20);
    HttpClient http(bridge_->port());
    const std::string body = http.get("/?token=" + main_token_).body;
    EXPECT_TRUE(body.starts_with("<!doctype html><html><head><script>window.ran = 1;</script>"))
        << body;
    EXPECT_NE(body.find("tarnwick-settings"), std::string::npos);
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

// Waits (by yielding, with a bound) until `ready` holds.
template <class F>
bool eventually(F ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(BridgeTest, MalformedMessagesAreAnsweredAndTheConnectionStays) {
    WsClient c = ws(main_token_);
    struct Case {
        const char* frame;
        Json id;  // the id the reply carries
        const char* error;
    };
    const Case cases[] = {
        {"not json", nullptr, "message is not JSON"},
        {"[1,2]", nullptr, "message must be an object"},
        {R"({"t":5,"id":1})", 1, "message kind must be a text"},
        {R"({"t":"invoke","id":2,"cmd":7})", 2, "cmd must be a text"},
        {R"({"t":"invoke","id":3,"cmd":"echo","args":[1]})", 3, "args must be an object"},
        {R"({"t":"drop","id":4,"channel":"x"})", 4, "channel must be a channel id"},
        {R"({"t":"drop","id":"s","channel":-1})", "s", "channel must be a channel id"},
        {R"({"t":"nope","id":[5]})", Json::array({5}), "unknown message kind \"nope\""},
        {R"({"t":"invoke","id":6,"cmd":"plugin:event|listen","args":{"event":5}})", 6,
         "missing event name"},
        {R"({"id":7})", 7, "unknown message kind \"\""},
    };
    for (const auto& k : cases) {
        c.send_text(k.frame);
        Json r = c.recv();
        EXPECT_EQ(r["t"], "reply") << k.frame;
        EXPECT_EQ(r["id"], k.id) << k.frame;
        EXPECT_EQ(r["ok"], false) << k.frame;
        EXPECT_EQ(r["error"], k.error) << k.frame;
    }
    EXPECT_EQ(c.invoke("echo", {{"a", 1}})["value"]["args"], (Json{{"a", 1}}));

    // Text that is not UTF-8 breaks the protocol itself: the close says why.
    c.send_text("{\"t\":\"invoke\",\"id\":8,\"cmd\":\"\xff\"}");
    EXPECT_THROW(c.recv(), std::exception);
    EXPECT_EQ(c.close_reason().code, websocket::close_code::bad_payload);
}

// The interface's own spelling of a call is read without a tree of the frame; every
// other spelling must still make the same call, and every reply carries the id as sent.
TEST_F(BridgeTest, EverySpellingOfACallMakesTheSameCall) {
    WsClient c = ws(main_token_);
    struct Case {
        const char* frame;
        const char* reply;
    };
    const Case cases[] = {
        {R"({"t":"invoke","id":7,"cmd":"echo","args":{"a":[1,"\u00e9"]}})",
         "{\"t\":\"reply\",\"id\":7,\"ok\":true,\"value\":{\"args\":{\"a\":[1,\"\xc3\xa9\"]},"
         "\"window\":\"main\"}}"},
        {R"({"t":"invoke","id":0,"cmd":"echo"})",
         R"({"t":"reply","id":0,"ok":true,"value":{"args":{},"window":"main"}})"},
        {R"({"t":"invoke","id":8,"cmd":"echo","args":null})",
         R"({"t":"reply","id":8,"ok":true,"value":{"args":{},"window":"main"}})"},
        {R"({ "t": "invoke", "id": 9, "cmd": "echo", "args": {"a": 1} })",
         R"({"t":"reply","id":9,"ok":true,"value":{"args":{"a":1},"window":"main"}})"},
        {R"({"t":"invoke","id":1234567890123456789,"cmd":"echo"})",
         R"({"t":"reply","id":1234567890123456789,"ok":true,"value":{"args":{},"window":"main"}})"},
        {R"({"t":"invoke","id":-3,"cmd":"echo"})",
         R"({"t":"reply","id":-3,"ok":true,"value":{"args":{},"window":"main"}})"},
        {R"({"t":"invoke","id":10,"cmd":"ec\u0068o"})",
         R"({"t":"reply","id":10,"ok":true,"value":{"args":{},"window":"main"}})"},
        // A later key of the same name wins, as in any other reading of the frame.
        {R"({"t":"invoke","id":11,"cmd":"echo","args":{},"cmd":"other"})",
         R"({"t":"reply","id":11,"ok":true,"value":{"ran":"other"}})"},
        {R"({"t":"invoke","id":12,"cmd":"echo","args":{"a":1},"args":{"b":2}})",
         R"({"t":"reply","id":12,"ok":true,"value":{"args":{"b":2},"window":"main"}})"},
        {R"({"t":"invoke","id":13,"cmd":"echo","args":{"a":}})",
         R"({"t":"reply","id":13,"ok":false,"error":"message is not JSON"})"},
        {R"({"t":"invoke","id":14,"cmd":"echo","args":"x"})",
         R"({"t":"reply","id":14,"ok":false,"error":"args must be an object"})"},
        {R"({"t":"invoke","id":15,"cmd":"echo","args":{}}x)",
         R"({"t":"reply","id":15,"ok":false,"error":"message is not JSON"})"},
        {R"({"t":"invoke","cmd":"echo","args":{"a":},"id":19})",
         R"({"t":"reply","id":19,"ok":false,"error":"message is not JSON"})"},
        {R"({"t":"invoke","id":16,"cmd":"written"})",
         R"({"t":"reply","id":16,"ok":true,"value":{"b":[1,"\u00e9"],"c":null}})"},
        {R"({"t":"invoke","id":18,"cmd":"keep"})",
         R"({"t":"reply","id":18,"ok":true,"value":null})"},
        {R"({"t":"invoke","id":17,"cmd":"fail"})",
         R"({"t":"reply","id":17,"ok":false,"error":{"code":"X_FAILED","detail":"broken"}})"},
    };
    for (const auto& k : cases) {
        c.send_text(k.frame);
        EXPECT_EQ(c.recv_frame_text(), k.reply) << k.frame;
    }
}

// What the page's JSON.stringify writes for a string cut inside a character, and numbers
// no reader holds: the call is answered with its id whatever its arguments hold.
TEST_F(BridgeTest, ACallWithArgumentsNoReaderTakesIsStillAnsweredWithItsId) {
    WsClient c = ws(main_token_);
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string frame;
        std::string reply;
    };
    const Case cases[] = {
        {R"({"t":"invoke","id":1,"cmd":"echo","args":{"name":"a\ud83d"}})",
         R"({"t":"reply","id":1,"ok":true,"value":{"args":{"name":"a)" + fffd +
             R"("},"window":"main"}})"},
        {R"({"t":"invoke","id":2,"cmd":"echo","args":{"a":["\ude00\ud83d",{"\ud800":"\\ud800"}]}})",
         R"({"t":"reply","id":2,"ok":true,"value":{"args":{"a":[")" + fffd + fffd + R"(",{")" +
             fffd + R"(":"\\ud800"}]},"window":"main"}})"},
        {R"({"t":"invoke","id":3,"cmd":"ec\ud800ho"})",
         R"({"t":"reply","id":3,"ok":true,"value":{"ran":"ec)" + fffd + R"(ho"}})"},
        {R"({"t":"invoke","id":4,"cmd":"echo","args":{"limit":1e400,"b":1}})",
         R"({"t":"reply","id":4,"ok":false,"error":"argument \"limit\" holds a number out of range: 1e400"})"},
        {R"({ "t": "invoke", "cmd": "echo", "args": {"a": 1, "n": [-1E999]}, "id": "x" })",
         R"({"t":"reply","id":"x","ok":false,"error":"argument \"n\" holds a number out of range: -1E999"})"},
        {R"({"t":"invoke","id":5,"cmd":"echo","args":{"a":"\q","limit":1e400}})",
         R"({"t":"reply","id":5,"ok":false,"error":"argument \"a\" is not JSON"})"},
        {R"({"t":"invoke","id":1e400,"cmd":"echo"})",
         R"({"t":"reply","id":null,"ok":false,"error":"message is not JSON"})"},
    };
    for (const auto& k : cases) {
        c.send_text(k.frame);
        EXPECT_EQ(c.recv_frame_text(), k.reply) << k.frame;
    }
}

TEST_F(BridgeTest, FuzzedFramesNeverCostTheConnection) {
    WsClient c = ws(main_token_);
    const std::string valid =
        R"({"t":"invoke","id":1,"cmd":"echo","args":{"x":[1,{"__channel__":2}],"y":"z"}})";
    const std::string alphabet = std::string("{}[]\":,0123456789-.etfnaul\\ ") + '\0';
    std::mt19937 rng(27);
    for (int round = 0; round < 400; ++round) {
        std::string frame = valid;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits && !frame.empty(); ++e) {
            const std::size_t at = rng() % frame.size();
            switch (rng() % 3) {
                case 0:
                    frame.erase(at, 1 + rng() % 4);
                    break;
                case 1:
                    frame.insert(at, 1, alphabet[rng() % alphabet.size()]);
                    break;
                default:
                    frame[at] = alphabet[rng() % alphabet.size()];
                    break;
            }
        }
        Json parsed = Json::parse(frame, nullptr, false);
        const bool has_id = parsed.is_object() && parsed.contains("id");
        c.send_text(frame);
        // A sentinel after each frame: the connection still answers, in order.
        const int sentinel = 100000 + round;
        c.send({{"t", "invoke"}, {"id", sentinel}, {"cmd", "echo"}});
        bool answered = !has_id;
        while (true) {
            Json r = c.recv();
            if (r["t"] != "reply") continue;
            if (r["id"] == sentinel) break;
            if (has_id && r["id"] == parsed["id"]) answered = true;
        }
        EXPECT_TRUE(answered) << "no reply for " << frame;
    }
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
