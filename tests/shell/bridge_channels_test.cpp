#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"

#include "bridge_fixture.hpp"

namespace {

using namespace bridge_testing;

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

}  // namespace
