#include <gtest/gtest.h>

#include "cases.hpp"
#include "dravlin/models/proxy.hpp"

#include <fmt/format.h>

#include <functional>
#include <thread>

#include "support/async.hpp"

namespace {

using namespace dravlin::models;

const cases::ReadWrite kProxy = cases::via(read_proxy_body, write_proxy);
const cases::ReadWrite kProxies = cases::via(read_proxies_body, write_proxies);
const cases::ReadWrite kGroups = cases::via(read_groups_body, write_groups);

const std::string kEmptyProxy =
    R"({"alive":false,"history":[],"extra":{},"name":"","udp":false,"uot":false,"type":"Direct",)"
    R"("xudp":false,"tfo":false,"mptcp":false,"smux":false,"interface":"","dialerProxy":"",)"
    R"("routingMark":0,"providerName":""})";

TEST(Proxy, EmptyAndFull) {
    const std::string full_in =
        R"({"all":["a","b"],"expectedStatus":"204","fixed":"a","hidden":false,"icon":"i.png",
      "now":"a","testUrl":"http://t","id":"x1","alive":true,"history":[{"time":"2024-01-01T00:00:00Z","delay":65535}],
      "extra":{"http://t":{"alive":true,"history":[{"time":"t","delay":1}]}},"name":"G","udp":true,"uot":true,
      "type":"Selector","xudp":true,"tfo":true,"mptcp":true,"smux":true,"interface":"eth0","dialer-proxy":"d",
      "routing-mark":-1,"provider-name":"p","server":"1.2.3.4","port":443})";
    const std::string full_out =
        R"({"all":["a","b"],"expectedStatus":"204","fixed":"a","hidden":false,"icon":"i.png","now":"a",)"
        R"("testUrl":"http://t","id":"x1","alive":true,"history":[{"time":"2024-01-01T00:00:00Z","delay":65535}],)"
        R"("extra":{"http://t":{"alive":true,"history":[{"time":"t","delay":1}]}},"name":"G","udp":true,)"
        R"("uot":true,"type":"Selector","xudp":true,"tfo":true,"mptcp":true,"smux":true,"interface":"eth0",)"
        R"("dialerProxy":"d","routingMark":-1,"providerName":"p","server":"1.2.3.4","port":443})";
    cases::run(kProxy, {{"{}", kEmptyProxy}, {full_in, full_out}});
}

TEST(Proxy, Fields) {
    cases::run(
        kProxy,
        {
            {R"({"now":null})", kEmptyProxy},
            {R"({"hidden":false})", "~{\"hidden\":false,\"alive\""},
            {R"({"hidden":null})", kEmptyProxy},
            {R"({"type":"Vmess"})", "~\"type\":\"Vmess\""},
            {R"({"type":"vmess"})", "~\"type\":\"vmess\""},
            {R"({"type":"Brand-New"})", "~\"type\":\"Brand-New\""},
            {R"({"type":null})", "!invalid type: null, expected a string"},
            {R"({"routing-mark":-1})", "~\"routingMark\":-1,"},
            {R"({"routing-mark":2147483648})",
             "!invalid value: integer `2147483648`, expected i32"},
            {R"({"routing-mark":-2147483649})",
             "!invalid value: integer `-2147483649`, expected i32"},
            {R"({"routing-mark":1.5})", "!invalid type: floating point `1.5`, expected i32"},
            {R"({"dialer-proxy":"a"})", "~\"dialerProxy\":\"a\","},
            {R"({"dialerProxy":"a"})",
             "~\"dialerProxy\":\"\",\"routingMark\":0,\"providerName\":\"\",\"dialerProxy\":"
             "\"a\"}"},
            {R"({"n":null,"a":[1,"x"],"o":{"k":{"z":false}}})",
             "~\"providerName\":\"\",\"n\":null,\"a\":[1,\"x\"],\"o\":{\"k\":{\"z\":false}}}"},
            {R"({"name":"a","name":"b"})", "!duplicate field `name`"},
            {R"({"now":null,"now":"x"})", "!duplicate field `now`"},
            {R"({"u":1,"u":2})", "~\"providerName\":\"\",\"u\":2}"},
            {R"({"history":[["t1",5],["t2"],[]]})",
             R"(~"history":[{"time":"t1","delay":5},{"time":"t2","delay":0},{"time":"","delay":0}])"},
            {R"({"history":[{"time":"t","delay":65536}]})",
             "!invalid value: integer `65536`, expected u16"},
            {R"({"history":[{"delay":-1}]})", "!invalid value: integer `-1`, expected u16"},
            {R"({"history":[["t",1,2]]})", "!trailing characters"},
            {R"({"history":[{"time":"a","time":"b"}]})", "!duplicate field `time`"},
            {R"({"history":[{"time":"a","x":[1]}]})",
             "~\"history\":[{\"time\":\"a\",\"delay\":0}]"},
            {R"({"history":null})", "!invalid type: null, expected a sequence"},
            {R"({"history":[5]})", "!invalid type: integer `5`, expected struct DelayHistory"},
            {R"({"extra":{"u":null}})", "!invalid type: null, expected struct Extra"},
            {R"({"extra":{}})", kEmptyProxy},
            {R"({"extra":{"u":[true]}})", R"(~"extra":{"u":{"alive":true,"history":[]}})"},
            {R"({"extra":{"u":[true,[],1]}})", "!trailing characters"},
            {R"({"extra":{"u":{"alive":true,"alive":false}}})", "!duplicate field `alive`"},
            {R"({"extra":{"u":{"alive":true},"u":{"alive":false}}})",
             R"(~"extra":{"u":{"alive":false,"history":[]}})"},
            {R"({"all":["a",1]})", "!invalid type: integer `1`, expected a string"},
            {R"({"all":null})", kEmptyProxy},
            {R"({"Name":"x"})", "~\"name\":\"\","},
            {R"({"x":)" + std::string(130, '[') + std::string(130, ']') + "}",
             "!recursion limit exceeded"},
            {"[]", "!invalid type: sequence, expected struct Proxy"},
            {"null", "!invalid type: null, expected struct Proxy"},
        });
}

TEST(Proxy, ALearnedMemberOrderKeepsEveryOutcome) {
    // The walk guesses each key from the records before; a guess must never change what a
    // reply reads as, nor where an error is placed.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(read_proxy_body(R"({"name":"a","type":"Direct","alive":true,"udp":true})"));
    cases::run(
        kProxy,
        {
            {R"({"name":"a","type":"Direct","name":"b"})",
             "!duplicate field `name` at line 1 column 34"},
            {R"({"name": "a", "name": "b"})", "!duplicate field `name` at line 1 column 20"},
            // The first teaches the walk that "name" follows "name"; the second is guessed.
            {R"({"name":"a","name":"b"})", "!duplicate field `name` at line 1 column 18"},
            {R"({"name":"a","name":"b"})", "!duplicate field `name` at line 1 column 18"},
            {R"({"name":"a","udp":1})",
             "!invalid type: integer `1`, expected a boolean at line 1 column 19"},
            {R"({"name":"a","type":"Direct",})", "!trailing comma at line 1 column 29"},
            {R"({"name":"a","type")", "!EOF while parsing an object at line 1 column 18"},
            {R"({"name":"x","type":"Direct"})", R"(~"name":"x","udp":false)"},
            {R"({"udp":true,"name":"b"})", R"(~"name":"b","udp":true)"},
            {R"({"name":"a","typ":"Vmess","type":"Vmess"})",
             R"(~"type":"Vmess","xudp":false,"tfo":false,"mptcp":false,"smux":false,)"
             R"("interface":"","dialerProxy":"","routingMark":0,"providerName":"","typ":"Vmess"})"},
        });
}

TEST(Proxies, ReplyForms) {
    cases::run(kProxies,
               {
                   {"{}", R"({"proxies":{}})"},
                   {"[]", R"({"proxies":{}})"},
                   {R"({"proxies":{"DIRECT":{"name":"DIRECT","type":"Direct"}},"other":1})",
                    R"(~{"proxies":{"DIRECT":{"alive":false,)"},
                   {R"({"proxies":{"A":{"name":"1"},"B":{},"A":{"name":"2"}}})", R"(~"name":"2")"},
                   {R"([{"A":{}}])", R"(~{"proxies":{"A":{"alive":false)"},
                   {R"([{},{}])", "!trailing characters"},
                   {R"({"proxies":{},"proxies":{}})", "!duplicate field `proxies`"},
                   {R"({"proxies":[]})", "!invalid type: sequence, expected a map"},
                   {R"({"proxies":null})", "!invalid type: null, expected a map"},
                   {R"({"proxies":{"A":[]}})", "!invalid type: sequence, expected struct Proxy"},
                   {R"({"proxies":{"A":{"routing-mark":"1"}}})",
                    "!invalid type: string \"1\", expected i32"},
                   {R"({"proxies":{}} x)", "!"},
               });
    auto p = read_proxies_body(R"({"proxies":{"A":{"name":"1"},"B":{},"A":{"name":"2"}}})");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->proxies.size(), 2u);
    EXPECT_EQ(p->proxies.find("A")->name, "2");
}

// The shown form is refused exactly where the full record is, with the same text, also
// for members it does not keep.
TEST(ShownProxies, RefusedWhereTheFullReadIsWithItsText) {
    const std::vector<std::string> bodies = {
        R"({"proxies":{"A":{"expectedStatus":204}}})",
        R"({"proxies":{"A":{"alive":"yes"}}})",
        R"({"proxies":{"A":{"alive":true,"alive":false}}})",
        R"({"proxies":{"A":{"extra":[]}}})",
        R"({"proxies":{"A":{"extra":{"http://t":{"alive":1}}}}})",
        R"({"proxies":{"A":{"extra":{"http://t":{"history":[{"delay":-1}]}}}}})",
        R"({"proxies":{"A":{"name":null}}})",
        R"({"proxies":{"A":{"name":"a","name":"b"}}})",
        R"({"proxies":{"A":{"uot":0}}})",
        R"({"proxies":{"A":{"interface":1}}})",
        R"({"proxies":{"A":{"dialer-proxy":{}}}})",
        R"({"proxies":{"A":{"routing-mark":2147483648}}})",
        R"({"proxies":{"A":{"routing-mark":"1"}}})",
        R"({"proxies":{"A":{"provider-name":false}}})",
        R"({"proxies":{"A":{"server":1e999}}})",
        R"({"proxies":{"A":{"server":[1,}}})",
        R"({"proxies":{"A":{"history":[{"time":"t","delay":65536}]}}})",
        R"({"proxies":{"A":{"history":null}}})",
        R"({"proxies":{"A":{"history":{}}}})",
        R"({"proxies":{"A":{"history":["t"]}}})",
        R"({"proxies":{"A":{"history":[{"time":null}]}}})",
        R"({"proxies":{"A":{"history":[{"time":"a","time":"b"}]}}})",
        R"({"proxies":{"A":{"history":[{"delay":1.5}]}}})",
        R"({"proxies":{"A":{"history":[["t",1,2]]}}})",
        R"({"proxies":{"A":{"history":[{"time":"t\x"}]}}})",
        R"({"proxies":{"A":{"history":[{"time":"t","delay":1},]}}})",
        R"({"proxies":{"A":{"type":null}}})",
        R"({"proxies":{"A":{"now":null,"now":"x"}}})",
        R"({"proxies":{"A":{"all":["a",1]}}})",
        R"({"proxies":{"A":[]}})",
        R"({"proxies":[]})",
        R"({"proxies":{},"proxies":{}})",
        R"([{},{}])",
        R"({"proxies":{}} x)",
        R"({"proxies":{"A":{"name":"a"})",
    };
    for (const auto& body : bodies) {
        auto full = read_proxies_body(body);
        auto shown = read_shown_proxies_body(body);
        ASSERT_FALSE(full) << body;
        ASSERT_FALSE(shown) << body;
        EXPECT_EQ(shown.error().chained(), full.error().chained()) << body;
    }
    // A member whose value is only checked leaves nothing behind for the next proxy.
    auto p = read_shown_proxies_body(
        R"({"proxies":{"A":{"extra":{"u":{"alive":true}},"name":"long enough to be kept apart"},)"
        R"("B":{"extra":{},"name":""}}})");
    ASSERT_TRUE(p) << p.error().chained();
    EXPECT_EQ(p->proxies.size(), 2u);
}

// A proxy's test URL states, which the shown form checks without keeping: accepted and
// refused where the full record is, with its text, in every form a state may take.
TEST(ShownProxies, TestUrlStatesCheckedAsTheFullReadChecksThem) {
    const std::vector<std::string> extras = {
        R"({})",
        R"({"u":{}})",
        R"({"u":{"alive":true,"history":[{"time":"t","delay":1},["t2",2]]},"v":{"alive":false}})",
        R"({"u":{"alive":true},"u":{"alive":false}})",
        R"({"u":[true,[{"time":"t","delay":3}]]})",
        R"({"u":[true,[],1]})",
        R"({"u":[]})",
        R"({"u":null})",
        R"({"u":"x"})",
        R"({"u":{"alive":true,"alive":true}})",
        R"({"u":{"history":[],"history":[]}})",
        R"({"u":{"history":[{"time":"t","delay":70000}]}})",
        R"({"u":{"history":[{"time":1}]}})",
        R"({"u":{"history":{}}})",
        R"({"u":{"history":null}})",
        R"({"u":{"other":[1,{"deep":null}],"alive":true}})",
        R"({"u":{"alive":true},})",
        R"({"u":{"alive":true}"v":{}})",
        R"({1:{}})",
        R"({"u" {}})",
        R"({"u\x":{}})",
        R"("not a map")",
    };
    for (const auto& extra : extras) {
        const std::string body =
            R"({"proxies":{"A":{"name":"A","extra":)" + extra + R"(,"udp":true}}})";
        auto full = read_proxies_body(body);
        auto shown = read_shown_proxies_body(body);
        ASSERT_EQ(bool(shown), bool(full)) << extra;
        if (full) {
            EXPECT_TRUE(shown->proxies.at(0).second.udp) << extra;
        } else {
            EXPECT_EQ(shown.error().chained(), full.error().chained()) << extra;
        }
    }
}

// Every member the shown form keeps holds what the full record holds, and a repeated name
// stays at each of its places.
TEST(ShownProxies, KeepTheFullReadsShownMembers) {
    const std::string body =
        R"({"other":1,"proxies":{"G":{"all":["a","b"],"expectedStatus":"204","fixed":"a",)"
        R"("hidden":true,"icon":"i.png","now":"b","testUrl":"http://t","id":"x1","alive":true,)"
        R"("history":[{"time":"2024-01-01T00:00:00Z","delay":65535},{"time":"t","delay":0}],)"
        R"("extra":{"http://t":{"alive":true,"history":[]}},"name":"G","udp":true,"uot":true,)"
        R"("type":"Selector","xudp":true,"tfo":false,"mptcp":true,"smux":true,)"
        R"("interface":"eth0","dialer-proxy":"d","routing-mark":-1,"provider-name":"p",)"
        R"("server":{"deep":[1,2]}},)"
        R"("a":{"type":"Brand-New","smux":true,"tfo":true},"b":{},)"
        R"("a":{"type":"Vmess","history":[{"time":"later","delay":7}]}}})";
    auto full = read_proxies_body(body);
    auto shown = read_shown_proxies_body(body);
    ASSERT_TRUE(full) << full.error().chained();
    ASSERT_TRUE(shown) << shown.error().chained();
    std::vector<std::string> names;
    for (const auto& [name, p] : shown->proxies) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"G", "a", "b", "a"}));
    const auto expect_same = [](const ShownProxy& s, const Proxy& f) {
        EXPECT_EQ(s.all, f.all);
        EXPECT_EQ(s.fixed, f.fixed);
        EXPECT_EQ(s.hidden, f.hidden);
        EXPECT_EQ(s.icon, f.icon);
        EXPECT_EQ(s.now, f.now);
        EXPECT_EQ(s.test_url, f.test_url);
        EXPECT_EQ(s.id, f.id);
        EXPECT_EQ(s.history, f.history);
        EXPECT_EQ(s.type.name(), f.type.name());
        EXPECT_EQ((std::array{s.udp, s.xudp, s.tfo, s.mptcp, s.smux}),
                  (std::array{f.udp, f.xudp, f.tfo, f.mptcp, f.smux}));
    };
    expect_same(shown->proxies[0].second, *full->proxies.find("G"));
    expect_same(shown->proxies[2].second, *full->proxies.find("b"));
    // The full record folds the repeat into its first place with the last value.
    expect_same(shown->proxies[3].second, *full->proxies.find("a"));
    EXPECT_EQ(shown->proxies[1].second.type.name(), "Brand-New");
    EXPECT_TRUE(shown->proxies[1].second.smux);
}

// The shown history holds the samples the full read keeps, of every length and form, and
// keeps them through copies and moves.
TEST(ShownProxies, HistoryHoldsWhatTheFullReadHolds) {
    std::string many;
    for (int i = 0; i < 12; ++i)
        many += fmt::format(R"({}{{"time":"2026-12-19T10:00:{:02}.123456789+08:00","delay":{}}})",
                            i ? "," : "", i, i * 97);
    const std::vector<std::string> histories = {
        "[]",
        R"([{"time":"t","delay":1}])",
        // Longer than the room held in the record itself.
        R"([{"time":")" + std::string(60, 'x') + R"(","delay":2}])",
        R"([{"time":"","delay":0},{"delay":3},{}])",
        R"([["t1",5],["t2"],[]])",
        R"([{"delay":4,"time":"after its delay"}])",
        // An escaped time, then a member not kept whose escapes are read after it.
        R"([{"time":"a\"b\\c\u00e9\ud83d\ude80","other":"x\ny","delay":5}])",
        R"([{"time":"first","time2":"z","delay":6},{"time":"second","delay":7}])",
        "[" + many + "]",
    };
    for (const auto& h : histories) {
        const std::string body = R"({"proxies":{"A":{"name":"A","history":)" + h + "}}}";
        auto full = read_proxies_body(body);
        auto shown = read_shown_proxies_body(body);
        ASSERT_TRUE(full) << full.error().chained();
        ASSERT_TRUE(shown) << shown.error().chained();
        const auto& kept = full->proxies.find("A")->history;
        const DelaySamples& samples = shown->proxies[0].second.history;
        EXPECT_TRUE(samples == kept) << h;
        EXPECT_EQ(samples.size(), kept.size()) << h;
        EXPECT_TRUE(DelaySamples(kept) == samples) << h;
        // Copies and moves, of a list held in the record and of one held apart.
        DelaySamples copy = samples;
        EXPECT_TRUE(copy == kept) << h;
        DelaySamples moved = std::move(copy);
        EXPECT_TRUE(moved == kept) << h;
        EXPECT_TRUE(copy.empty()) << h;  // a moved-from list is left empty
        copy = moved;
        moved = DelaySamples();
        EXPECT_TRUE(copy == kept) << h;
        EXPECT_TRUE(moved.empty()) << h;
        copy.push_back("one more", 9);
        EXPECT_FALSE(copy == kept) << h;
        EXPECT_TRUE(samples == kept) << h;
        std::vector<std::pair<std::string, std::uint16_t>> read_back;
        for (const auto sample : copy) read_back.emplace_back(sample.time, sample.delay);
        ASSERT_EQ(read_back.size(), kept.size() + 1) << h;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(read_back[i].first, kept[i].time) << h;
            EXPECT_EQ(read_back[i].second, kept[i].delay) << h;
        }
        EXPECT_EQ(read_back.back(), (std::pair<std::string, std::uint16_t>{"one more", 9}));
    }
}

// A large reply written as a core writes it, one proxy per `entry(n)`.
std::string large_reply(const std::function<std::string(int)>& entry, int count = 2000) {
    std::string body = R"({"proxies":{)";
    for (int n = 0; n < count; ++n) body += (n ? "," : "") + entry(n);
    return body + "}}";
}

std::string core_proxy(int n) {
    return fmt::format(
        R"("node-{0}":{{"alive":true,"extra":{{}},"history":[{{"time":"2026-12-20T10:00:{1:02}Z",)"
        R"("delay":{2}}}],"id":"id-{0}","name":"node-{0}","tfo":{3},"type":"Vmess","udp":true,)"
        R"("xudp":true}})",
        n, n % 60, 40 + n, n % 5 == 0);
}

// Beside jobs as a caller's pool might run them: at once, on a thread of their own, only
// after the read has returned, or never.
enum class Runs { AtOnce, OnAThread, Afterwards, Never };

struct Jobs {
    Runs runs;
    int given = 0;
    std::vector<std::thread> threads;
    std::vector<std::move_only_function<void()>> kept;
    Beside beside() {
        return [this](std::move_only_function<void()> job) {
            ++given;
            if (runs == Runs::AtOnce) job();
            if (runs == Runs::OnAThread) threads.emplace_back(std::move(job));
            if (runs == Runs::Afterwards || runs == Runs::Never) kept.push_back(std::move(job));
        };
    }
    ~Jobs() {
        for (auto& t : threads) t.join();
        if (runs == Runs::Afterwards)
            for (auto& job : kept) job();
    }
};

// A large reply read in runs side by side, however the jobs given away run, is the whole
// read: the same entries in the same order, or the same refusal at the same place. A guess
// of where a run begins that falls within a proxy, or a reply that is not the one map, is
// read whole instead.
TEST(ShownProxies, ALargeReplyReadInRunsIsTheWholeRead) {
    const auto with = [](int at, std::string text) {
        return [at, text](int n) { return n == at ? text : core_proxy(n); };
    };
    const auto deep = [](int levels) {
        return R"("node-1990":{"deep":)" + std::string(levels, '[') + std::string(levels, ']') +
               "}";
    };
    const std::string as_written = large_reply(core_proxy);
    struct Case {
        const char* what;
        std::string body;
        bool offered;  // places for later runs were found and jobs given
        bool kept;     // and the later runs were kept apart
    } cases[] = {
        {"as a core writes it", as_written, true, true},
        {"with a line's end after it", as_written + "\n", true, true},
        {"a name repeated across the runs", large_reply([](int n) { return core_proxy(n % 1000); }),
         true, true},
        // Every proxy holds an object named after its key before the rest, and no proxy
        // names itself: the only places that look like a proxy's start lie within one.
        {"a guess within a proxy", large_reply([](int n) {
             return fmt::format(R"("p{0}":{{"extra":{{"u":{{}},"v":{{"name":"v"}}}},)"
                                R"("type":"Http","udp":true,"id":"{1}"}})",
                                n, std::string(100, 'x'));
         }),
         true, false},
        {"a member after the map", as_written.substr(0, as_written.size() - 1) + R"(,"x":{}})",
         true, false},
        {"a member before the map", std::string(as_written).insert(1, R"("x":{},)"), false, false},
        {"broken in the first run", large_reply(with(3, R"("node-3":{"udp":1})")), true, false},
        {"broken in the last run", large_reply(with(1990, R"("node-1990":{"udp":1})")), true,
         false},
        {"cut short", as_written.substr(0, 90'000), false, false},
        // At the reader's nesting limit in the last run, and one past it.
        {"nested to the limit in the last run", large_reply(with(1990, deep(125))), true, true},
        {"nested past the limit in the last run", large_reply(with(1990, deep(126))), true, false},
        {"small", large_reply(core_proxy, 20), false, false},
    };
    for (const auto& c : cases) {
        const auto whole = read_shown_proxies_body(c.body);
        for (const std::size_t most : {1, 2, 3, 4}) {
            for (const Runs runs : {Runs::AtOnce, Runs::OnAThread, Runs::Afterwards, Runs::Never}) {
                SCOPED_TRACE(
                    fmt::format("{}, {} runs, jobs run {}", c.what, most, static_cast<int>(runs)));
                Jobs jobs{runs};
                const auto split = read_shown_proxies_body(c.body, jobs.beside(), most);
                ASSERT_EQ(bool(split), bool(whole));
                // One job for each run but the first, when the reply is read in runs.
                EXPECT_EQ(jobs.given, c.offered ? static_cast<int>(most) - 1 : 0);
                if (!whole) {
                    EXPECT_EQ(split.error().chained(), whole.error().chained());
                    continue;
                }
                EXPECT_TRUE(*split == *whole);
                EXPECT_EQ(split->size(), whole->size());
                EXPECT_EQ(split->rest.size(), c.kept ? most - 1 : 0);
            }
        }
    }
}

TEST(Groups, KeepTheCoreOrder) {
    cases::run(kGroups,
               {
                   {"{}", R"({"proxies":[]})"},
                   {R"({"proxies":[{"name":"b","all":["z","a"]},{"name":"a"}]})",
                    R"(~{"proxies":[{"all":["z","a"],"alive":false)"},
                   {R"({"proxies":[{"name":"b"},{"name":"a"}]})", R"(~"name":"b")"},
                   {R"({"proxies":null})", "!invalid type: null, expected a sequence"},
                   {R"({"proxies":[[]]})", "!invalid type: sequence, expected struct Proxy"},
               });
    auto g = read_groups_body(R"({"proxies":[{"name":"b"},{"name":"a"},{"name":"c"}]})");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->proxies.size(), 3u);
    EXPECT_EQ(g->proxies[0].name, "b");
    EXPECT_EQ(g->proxies[2].name, "c");
}

TEST(ProxyType, EveryNameRoundTrips) {
    for (auto name : ProxyTypeTraits::names) {
        auto t = ProxyType::parse(name);
        EXPECT_NE(t.kind(), ProxyType::Kind::Other) << name;
        EXPECT_EQ(t.name(), name);
    }
    EXPECT_EQ(ProxyType::parse("URLTest"), ProxyType::Kind::URLTest);
    EXPECT_EQ(ProxyType::parse("LoadBalance"), ProxyType::Kind::LoadBalance);
    EXPECT_EQ(ProxyType::parse("urltest").name(), "urltest");
    EXPECT_EQ(ProxyType::parse("").kind(), ProxyType::Kind::Other);
}

}  // namespace
