#include <gtest/gtest.h>

#include "cases.hpp"
#include "dravlin/models/provider.hpp"

namespace {

using namespace dravlin::models;

const cases::ReadWrite kProvider = cases::via(read_proxy_provider_body, write_proxy_provider);
const cases::ReadWrite kProxyProviders =
    cases::via(read_proxy_providers, serialize_proxy_providers);

const std::string kEmpty =
    R"({"name":"","type":"Proxy","vehicleType":"File","proxies":[],"testUrl":"","expectedStatus":"",)"
    R"("updatedAt":null,"subscriptionInfo":null})";

TEST(ProxyProvider, EmptyAndFull) {
    const std::string full_in = R"({"name":"sub","type":"Proxy","vehicleType":"HTTP",
      "proxies":[{"name":"n1","type":"Vless"}],"testUrl":"http://t","expectedStatus":"200/204",
      "updatedAt":"2024-05-01T10:00:00.1+08:00",
      "subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4},"foo":{"a":1}})";
    const std::string full_out =
        R"({"name":"sub","type":"Proxy","vehicleType":"HTTP","proxies":[{"alive":false,"history":[],"extra":{},)"
        R"("name":"n1","udp":false,"uot":false,"type":"Vless","xudp":false,"tfo":false,"mptcp":false,)"
        R"("smux":false,"interface":"","dialerProxy":"","routingMark":0,"providerName":""}],)"
        R"("testUrl":"http://t","expectedStatus":"200/204","updatedAt":"2024-05-01T10:00:00.1+08:00",)"
        R"("subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4},"foo":{"a":1}})";
    cases::run(kProvider, {{"{}", kEmpty}, {full_in, full_out}});
}

TEST(ProxyProvider, Fields) {
    const std::string sub = "~\"subscriptionInfo\":";
    cases::run(kProvider,
               {
                   {R"({"vehicleType":"file"})", "~\"vehicleType\":\"file\""},
                   {R"({"vehicleType":"FILE"})", "~\"vehicleType\":\"FILE\""},
                   {R"({"type":"Rule"})", "~\"type\":\"Rule\""},
                   {R"({"type":""})", "~\"type\":\"\""},
                   {R"({"name":null})", "!invalid type: null, expected a string"},
                   {R"({"testUrl":null})", "!invalid type: null, expected a string"},
                   {R"({"expectedStatus":204})", "!invalid type: integer `204`, expected a string"},
                   {R"({"type":null})", "!invalid type: null, expected a string"},
                   {R"({"vehicleType":null})", "!invalid type: null, expected a string"},
                   {R"({"proxies":null})", "!invalid type: null, expected a sequence"},
                   {R"({"proxies":[1]})", "!invalid type: integer `1`, expected struct Proxy"},
                   {R"({"updatedAt":null})", kEmpty},
                   {R"({"updatedAt":5})", "!invalid type: integer `5`, expected a string"},
                   {R"({"updatedAt":null,"updatedAt":"x"})", "!duplicate field `updatedAt`"},
                   {R"({"subscriptionInfo":{"Upload":5}})",
                    sub + R"({"Upload":5,"Download":0,"Total":0,"Expire":0}})"},
                   {R"({"subscriptionInfo":[1,2]})",
                    sub + R"({"Upload":1,"Download":2,"Total":0,"Expire":0}})"},
                   {R"({"subscriptionInfo":[]})",
                    sub + R"({"Upload":0,"Download":0,"Total":0,"Expire":0}})"},
                   {R"({"subscriptionInfo":[1,2,3,4,5]})", "!trailing characters"},
                   {R"({"subscriptionInfo":{"Upload":1.5}})",
                    "!invalid type: floating point `1.5`, expected i64"},
                   {R"({"subscriptionInfo":{"Upload":null}})", "!invalid type: null, expected i64"},
                   {R"({"subscriptionInfo":{"Upload":9223372036854775808}})",
                    "!invalid value: integer `9223372036854775808`, expected i64"},
                   {R"({"subscriptionInfo":{"Upload":-1}})",
                    sub + R"({"Upload":-1,"Download":0,"Total":0,"Expire":0}})"},
                   {R"({"subscriptionInfo":{"Upload":1,"Upload":2}})", "!duplicate field `Upload`"},
                   {R"({"subscriptionInfo":{"upload":1}})",
                    sub + R"({"Upload":0,"Download":0,"Total":0,"Expire":0}})"},
                   {R"({"subscriptionInfo":"x"})",
                    "!invalid type: string \"x\", expected struct SubScriptionInfo"},
                   {R"({"subscriptionInfo":null})", kEmpty},
                   {R"({"foo":{"a":1}})", "~\"subscriptionInfo\":null,\"foo\":{\"a\":1}}"},
                   {R"({"foo":1,"foo":2})", "~\"subscriptionInfo\":null,\"foo\":2}"},
                   {R"({"\u006eame":"n"})", "~{\"name\":\"n\","},
                   {R"({"name":"a","name":"a"})", "!duplicate field `name`"},
                   {"[]", "!invalid type: sequence, expected struct ProxyProvider"},
                   {"null", "!invalid type: null, expected struct ProxyProvider"},
               });
}

TEST(ProxyProviders, Map) {
    cases::run(
        kProxyProviders,
        {
            {"{}", R"({"providers":{}})"},
            {R"({"providers":{}})", R"({"providers":{}})"},
            {R"({"providers":{"a":{"name":"a"}},"skip":[1]})",
             "~{\"providers\":{\"a\":{\"name\":\"a\","},
            {R"({"providers":{"a":{"name":"1"},"a":{"name":"2"}}})", "~\"name\":\"2\""},
            {R"({"providers":{"a":[]}})", "!invalid type: sequence, expected struct ProxyProvider"},
            {R"({"providers":{"a":{"name":null}}})", "!invalid type: null, expected a string"},
            {R"({"providers":[]})", "!invalid type: sequence, expected a map"},
            {R"([{"a":{}}])", "~{\"providers\":{\"a\":{"},
            {R"([{},{}])", "!trailing characters"},
        });
}

// The proxies page's form is refused exactly where the full reply is, with the same text,
// also for the members it only checks.
TEST(ShownProxyProviders, RefusedWhereTheFullReadIsWithItsText) {
    const std::vector<std::string> bodies = {
        R"({"providers":{"a":[]}})",
        R"({"providers":{"a":{"name":null}}})",
        R"({"providers":{"a":{"name":"a","name":"b"}}})",
        R"({"providers":{"a":{"type":1}}})",
        R"({"providers":{"a":{"testUrl":null}}})",
        R"({"providers":{"a":{"expectedStatus":204}}})",
        R"({"providers":{"a":{"vehicleType":null}}})",
        R"({"providers":{"a":{"updatedAt":5}}})",
        R"({"providers":{"a":{"subscriptionInfo":{"Upload":1.5}}}})",
        R"({"providers":{"a":{"subscriptionInfo":[1,2,3,4,5]}}})",
        R"({"providers":{"a":{"foo":[1,}}})",
        R"({"providers":{"a":{"proxies":null}}})",
        R"({"providers":{"a":{"proxies":{}}}})",
        R"({"providers":{"a":{"proxies":[1]}}})",
        R"({"providers":{"a":{"proxies":[[]]}}})",
        R"({"providers":{"a":{"proxies":[{"name":null}]}}})",
        R"({"providers":{"a":{"proxies":[{"name":"x","name":"y"}]}}})",
        R"({"providers":{"a":{"proxies":[{"alive":"yes"}]}}})",
        R"({"providers":{"a":{"proxies":[{"extra":{"u":{"alive":1}}}]}}})",
        R"({"providers":{"a":{"proxies":[{"routing-mark":"1"}]}}})",
        R"({"providers":{"a":{"proxies":[{"history":[{"delay":65536}]}]}}})",
        R"({"providers":{"a":{"proxies":[{"type":"Vless"},]}}})",
        R"({"providers":[]})",
        R"([{},{}])",
        R"({"providers":{}} x)",
    };
    for (const auto& body : bodies) {
        auto full = read_proxy_providers(body);
        auto shown = read_shown_proxy_providers(body);
        ASSERT_FALSE(full) << body;
        ASSERT_FALSE(shown) << body;
        EXPECT_EQ(shown.error().chained(), full.error().chained()) << body;
    }
}

// Every member the proxies page's form keeps holds what the full reply holds, a repeated
// provider keeps its first place with its last value, and the array form is read alike.
TEST(ShownProxyProviders, KeepTheFullReadsShownMembers) {
    const std::string map =
        R"({"sub":{"name":"sub","type":"Proxy","vehicleType":"HTTP","proxies":[)"
        R"({"name":"n1","type":"Vless","id":"i1","udp":true,"smux":true,"hidden":true,)"
        R"("icon":"i.png","testUrl":"http://t","alive":true,"extra":{"u":{"alive":true}},)"
        R"("history":[{"time":"2024-01-01T00:00:00Z","delay":12},{"time":"t","delay":0}]},)"
        R"({"name":"a name long enough to be kept apart","type":"Brand-New","tfo":true}],)"
        R"("testUrl":"http://t","expectedStatus":"204","updatedAt":"2024-05-01T10:00:00Z",)"
        R"("subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4},"foo":{"a":1}},)"
        R"("file":{"vehicleType":"File","proxies":[]},)"
        R"("sub":{"vehicleType":"Inline","updatedAt":null,"proxies":[{"name":"n2"}]}})";
    for (const std::string& text : {R"({"providers":)" + map + "}", "[" + map + "]"}) {
        auto full = read_proxy_providers(text);
        auto shown = read_shown_proxy_providers(text);
        ASSERT_TRUE(full) << full.error().chained() << text;
        ASSERT_TRUE(shown) << shown.error().chained() << text;
        ASSERT_EQ(shown->providers.size(), full->providers.size());
        auto f = full->providers.begin();
        for (const auto& [name, s] : shown->providers) {
            EXPECT_EQ(name, f->first);
            const ProxyProvider& fp = f->second;
            EXPECT_EQ(s.vehicle_type.name(), fp.vehicle_type.name());
            EXPECT_EQ(s.updated_at, fp.updated_at);
            EXPECT_EQ(s.subscription_info, fp.subscription_info);
            ASSERT_EQ(s.proxies.size(), fp.proxies.size());
            for (std::size_t i = 0; i < s.proxies.size(); ++i) {
                const ShownNamedProxy& sp = s.proxies[i];
                const Proxy& p = fp.proxies[i];
                EXPECT_EQ(sp.name, p.name);
                EXPECT_EQ(sp.type.name(), p.type.name());
                EXPECT_EQ(sp.id, p.id);
                EXPECT_EQ(sp.hidden, p.hidden);
                EXPECT_EQ(sp.icon, p.icon);
                EXPECT_EQ(sp.test_url, p.test_url);
                EXPECT_EQ(sp.history, p.history);
                EXPECT_EQ((std::array{sp.udp, sp.xudp, sp.tfo, sp.mptcp, sp.smux}),
                          (std::array{p.udp, p.xudp, p.tfo, p.mptcp, p.smux}));
            }
            ++f;
        }
    }
}

}  // namespace
