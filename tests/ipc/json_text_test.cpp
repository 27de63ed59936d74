// JSON written straight to text reads, byte for byte, as the tree's compact form that the
// bridge sends, and a call that asks for text gets it through the command table.
#include <algorithm>

#include <gtest/gtest.h>

#include "ipc/command.hpp"
#include "ipc/json_text.hpp"

namespace {

using Json = ipc::Json;

std::string tree_text(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `s` as a JSON string reads as the tree writes it, into text and into answer bytes alike.
void expect_written_as_the_tree_writes(const std::string& s) {
    std::string out;
    ipc::append_json_string(out, s);
    EXPECT_EQ(out, tree_text(Json(s))) << testing::PrintToString(s);
    ipc::TextBytes bytes;
    {
        ipc::ByteSink sink(bytes);
        ipc::append_json_string(sink, s);
    }
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), out) << testing::PrintToString(s);
}

TEST(JsonText, StringsAreEscapedAsTheTreeEscapesThem) {
    const std::string cases[] = {
        "",
        "plain ascii",
        "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 Hong Kong \xE9\xA6\x99\xE6\xB8\xAF",
        "quote \" and back\\slash",
        "line\nfeed\ttab\rreturn\bback\fform",
        std::string("nul \0 and \x01 \x1f", 13),
        "del \x7f stays",
        "lone continuation \x80 byte",
        "cut short \xE9\xA6",
        "overlong \xC0\xAF slash",
        "surrogate \xED\xA0\x80 half",
        "above the range \xF4\x90\x80\x80",
        "mixed \xE9\xA6\x99 and \"quote\" and \xFF",
    };
    for (const auto& s : cases) expect_written_as_the_tree_writes(s);
}

// Texts are judged eight bytes at a time: a byte to escape, a byte outside ASCII and the
// bytes beside the quote, the backslash and the control range must come out as the tree
// writes them wherever they stand in a word, and in the short rest after the last word.
TEST(JsonText, EveryByteIsJudgedWhereverItStandsInAWord) {
    const std::string bytes[] = {"\"", "\\",   "\n",   "\x1f",    std::string(1, '\0'),
                                 " ",  "!",    "#",    "[",       "]",
                                 "~",  "\x7f", "\xE9", "\xC3\xA9"};
    for (std::size_t len = 1; len <= 17; ++len) {
        for (std::size_t at = 0; at < len; ++at) {
            for (const auto& b : bytes) {
                std::string s(len, 'a');
                s.replace(at, 1, b);
                expect_written_as_the_tree_writes(s);
            }
        }
    }
}

// Written into answer bytes that already hold some, past the room made first: everything
// lands in order after what was there, and nothing of the room is left over.
TEST(JsonText, ByteSinkGrowsPastItsRoomAndKeepsOnlyWhatWasWritten) {
    ipc::TextBytes bytes{'['};
    std::string expected = "[";
    {
        ipc::ByteSink sink(bytes);
        sink.reserve(4);
        for (std::size_t n : {0u, 3u, 1u, 10u, 100u, 1000u}) {
            const std::string chunk(n, static_cast<char>('a' + n % 26));
            ipc::append_text(sink, chunk);
            expected += chunk;
            EXPECT_EQ(sink.size(), expected.size());
        }
        ipc::append_json_string(sink, "q\"");
        expected += R"("q\"")";
    }
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

// Room is made a step at a time, within the reserved room and past it: writes that end
// exactly at a step's edge, cross it, or are larger than a step all land in order, in room
// asked to be faulted in as huge pages too.
TEST(JsonText, ByteSinkKeepsEveryWriteAcrossStepsOfRoom) {
    for (std::size_t reserved : {0u, 100u, 1u << 20, 40u << 20}) {
        ipc::TextBytes bytes;
        std::string expected;
        {
            ipc::ByteSink sink(bytes);
            sink.reserve(reserved);
            for (std::size_t i = 0; i < 6000; ++i) {
                const std::size_t n = i % 97 == 0 ? 40000 : i % 37;
                const std::string chunk(n, static_cast<char>('a' + i % 26));
                if (i % 3 == 0) {
                    ipc::append_json_string(sink, chunk);
                    expected += '"' + chunk + '"';
                } else {
                    ipc::append_text(sink, chunk);
                    expected += chunk;
                }
            }
            EXPECT_EQ(sink.size(), expected.size());
        }
        ASSERT_EQ(bytes.size(), expected.size()) << reserved;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin())) << reserved;
    }
}

// A value that writes its own text; the tree form differs on purpose, so the test shows
// which one each call got.
struct Written {
    int n = 0;
};

}  // namespace

namespace ipc {
template <>
struct Codec<Written> {
    static Json encode(const Written& w) { return Json{{"tree", w.n}}; }
    static void write_text(const Written& w, std::string& out) {
        out += "{\"text\":" + std::to_string(w.n) + "}";
    }
    static TypeDescription describe(TypeCollection& c) { return describe_string(c); }
};
}  // namespace ipc

namespace {

Written written(int n) {
    return Written{n};
}
std::expected<Written, std::string> maybe_written(int n) {
    if (n < 0) return std::unexpected(std::string("negative"));
    return Written{n};
}

ipc::InvokeResult run(const ipc::CommandRow& row, int n, bool text) {
    ipc::Invocation inv;
    inv.command = row.name;
    inv.args = Json{{"n", n}};
    inv.text_answer = text;
    return row.run_sync({}, inv);
}

TEST(JsonText, OnlyACallThatAskedForTextGetsText) {
    for (const auto& row : {ipc::sync_command<&written>("written", "n"),
                            ipc::sync_command<&maybe_written>("maybe_written", "n")}) {
        auto tree = run(row, 7, false);
        ASSERT_TRUE(tree) << row.name;
        EXPECT_FALSE(ipc::json_text_of(*tree)) << row.name;
        EXPECT_EQ(*tree, (Json{{"tree", 7}})) << row.name;

        auto text = run(row, 7, true);
        ASSERT_TRUE(text) << row.name;
        ASSERT_TRUE(ipc::json_text_of(*text)) << row.name;
        EXPECT_EQ(*ipc::json_text_of(*text), R"({"text":7})") << row.name;
    }
    // A failure stays a tree, whatever the call asked for.
    auto failed = run(ipc::sync_command<&maybe_written>("maybe_written", "n"), -1, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Json("negative"));
    // Another binary value is not taken for text.
    EXPECT_FALSE(ipc::json_text_of(Json::binary({1, 2, 3}, 7)));
    EXPECT_FALSE(ipc::json_text_of(Json::binary({1, 2, 3})));
}

}  // namespace
