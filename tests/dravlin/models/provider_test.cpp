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

}  // namespace
