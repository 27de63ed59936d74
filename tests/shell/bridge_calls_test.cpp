#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/nesting.hpp"
#include "bridge_fixture.hpp"
#include "support/deep_values.hpp"

namespace {

using namespace bridge_testing;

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

// At quit the bridge stops while a call waits on a blocking job. The job's answer, handed
// to the stopped page loop, is neither run nor lost: the call is destroyed with the bridge.
TEST_F(BridgeTest, ACallWhoseBlockingJobEndsAfterTheStopIsDestroyedWithTheBridgeUnrun) {
    WsClient c = ws(main_token_);
    c.send({{"t", "invoke"}, {"id", 1}, {"cmd", "blocking"}});
    blocking_started_.acquire();
    bridge_->stop();
    blocking_release_.release();
    // The runtime's end waits for the job, which hands its answer to the page loop.
    rt_.shutdown();
    EXPECT_FALSE(blocking_resumed_);
    bridge_.reset();
    EXPECT_TRUE(blocking_frame_gone_) << "the waiting call outlived the bridge";
    EXPECT_FALSE(blocking_resumed_) << "the call ran on after the bridge stopped";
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

// Each argument, and each other member of the frame, may nest as deep as any value from
// outside; deeper ones are refused with the call's id before any tree of the frame is made,
// and the connection goes on. A deep value before another key once ended the process.
TEST_F(BridgeTest, ACallNestedTooDeepIsRefusedWithItsIdAndTheNextIsAnswered) {
    WsClient c = ws(main_token_);
    const std::size_t limit = base::kMaxNesting;
    const auto reply = [](std::string_view id, std::string_view tail) {
        return fmt::format(R"({{"t":"reply","id":{},{}}})", id, tail);
    };
    const std::string ran = R"("ok":true,"value":{"ran":"no_such_command"})";
    const auto refused = [](std::string_view what) {
        return fmt::format(R"("ok":false,"error":"{} is nested deeper than 128 levels")", what);
    };
    const std::string argument_a = refused(R"(argument \"a\")");
    const std::string message = refused("message");
    for (const DeepShape& shape : kDeepShapes) {
        SCOPED_TRACE(shape.name);
        const auto call = [](std::string_view id, std::string_view rest) {
            return fmt::format(R"({{"t":"invoke","id":{},"cmd":"no_such_command"{}}})", id, rest);
        };
        const auto args = [&](std::size_t levels) {
            return fmt::format(R"(,"args":{{"a":{},"b":1}})", shape.text(levels));
        };
        struct Case {
            std::string frame;
            std::string reply;
        };
        const Case cases[] = {
            {call("1", args(limit)), reply("1", ran)},
            {call("2", args(limit + 1)), reply("2", argument_a)},
            {call("3", args(100000)), reply("3", argument_a)},
            // The general reading: spaces, another order, a frame that does not read.
            {fmt::format(R"({{ "args": {{"b": 1, "a": {}}}, "t": "invoke", "id": 4, )"
                         R"("cmd": "no_such_command" }})",
                         shape.text(limit)),
             reply("4", ran)},
            {fmt::format(R"({{ "args": {{"b": 1, "a": {}}}, "id": 5 }})", shape.text(100000)),
             reply("5", argument_a)},
            {call("6", args(100000) + ","), reply("6", argument_a)},
            {call("7", args(100000)).erase(0, 1), reply("null", message)},
            // Other members of the frame.
            {call("8", R"(,"x":)" + shape.text(limit)), reply("8", ran)},
            {call("9", R"(,"x":)" + shape.text(limit + 1)), reply("9", message)},
            {call(shape.text(100000), ""), reply("null", message)},
            {call(shape.text(limit), ""), reply(shape.text(limit), ran)},
            {call("10", R"(,"args":[)" + shape.text(100000) + "]"), reply("10", message)},
            {shape.text(100000), reply("null", message)},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.frame.substr(0, 80));
            c.send_text(k.frame);
            EXPECT_EQ(c.recv_frame_text(), k.reply);
        }
    }
    EXPECT_EQ(c.invoke("echo", {{"a", 1}})["value"]["args"], (Json{{"a", 1}}));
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

}  // namespace
