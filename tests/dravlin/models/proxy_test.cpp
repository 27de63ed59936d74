#include <gtest/gtest.h>

#include "cases.hpp"
#include "dravlin/models/proxy.hpp"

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
