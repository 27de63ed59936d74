// Replies as the core's own releases write them: keys that one release leaves out and keys
// that a newer one adds must never fail a read.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dravlin/models/base_config.hpp"
#include "dravlin/models/connection.hpp"
#include "dravlin/models/provider.hpp"
#include "dravlin/models/proxy.hpp"
#include "dravlin/models/rule.hpp"

namespace {

using namespace dravlin::models;

template <class T>
std::function<std::string(std::string_view)> reads(base::Result<T> (*read)(std::string_view)) {
    return [read](std::string_view body) {
        auto r = read(body);
        return r ? std::string() : r.error().chained();
    };
}

TEST(CoreShapes, MissingOptionalKeysAndAddedKeysNeverFailARead) {
    const auto proxies = reads(read_proxies_body);
    const auto shown = reads(read_shown_proxies_body);
    const auto providers = reads(read_proxy_providers);
    const auto rules = reads(read_rules);
    const auto rule_providers = reads(read_rule_providers);
    const auto connections = reads(read_connections);
    const auto configs = reads(read_base_config);
    struct Case {
        const char* name;
        std::function<std::string(std::string_view)> read;
        std::string body;
    } cases[] = {
        {"a node of release 1.19", proxies,
         R"({"proxies":{"hk":{"alive":true,"dialer-proxy":"","extra":{"https://t":{"alive":true,"history":[]}},)"
         R"("history":[{"time":"2026-12-19T10:00:00.1+00:00","delay":80}],"id":"3f1c","interface":"",)"
         R"("mptcp":false,"name":"hk","routing-mark":0,"smux":false,"tfo":false,"type":"Shadowsocks",)"
         R"("udp":true,"uot":false,"xudp":true}}})"},
        {"a group without hidden, icon, fixed or testUrl", proxies,
         R"({"proxies":{"G":{"all":["hk"],"alive":true,"history":[],"name":"G","now":"hk","type":"Selector","udp":true}}})"},
        {"a group with keys a newer release adds", shown,
         R"({"proxies":{"G":{"all":["hk"],"expectedStatus":"*","fixed":"","hidden":false,"icon":"",)"
         R"("history":[],"name":"G","now":"hk","providers":["sub"],"testUrl":"","type":"URLTest",)"
         R"("udp":true,"extra":{},"newer":{"deep":[1,{"x":null}]}}}})"},
        {"a bare node with only its name and type", shown,
         R"({"proxies":{"DIRECT":{"name":"DIRECT","type":"Direct"}}})"},
        {"a provider without subscriptionInfo or updatedAt", providers,
         R"({"providers":{"default":{"expectedStatus":"*","name":"default","proxies":[],"testUrl":"",)"
         R"("type":"Proxy","vehicleType":"Compatible"}}})"},
        {"a provider with figures and added keys", providers,
         R"({"providers":{"sub":{"name":"sub","proxies":[{"name":"a","type":"Vmess","history":[]}],)"
         R"("subscriptionInfo":{"Download":2,"Expire":0,"Total":3,"Upload":1,"Extra":"x"},"type":"Proxy",)"
         R"("updatedAt":"2026-12-19T09:00:00.5+00:00","vehicleType":"HTTP","newer":true}}})"},
        {"rules with a newer release's index and extra", rules,
         R"({"rules":[{"type":"GeoIP","payload":"CN","proxy":"DIRECT","size":8123},)"
         R"({"index":1,"type":"Match","payload":"","proxy":"G","size":-1,)"
         R"("extra":{"disabled":false,"hitCount":3,"hitAt":"2026-12-19T10:00:00Z"}}]})"},
        {"rule providers", rule_providers,
         R"({"providers":{"ads":{"behavior":"Domain","format":"MrsRule","name":"ads","ruleCount":10,)"
         R"("type":"Rule","updatedAt":"2026-12-19T09:00:00Z","vehicleType":"HTTP","payload":null}}})"},
        {"no connections: null", connections,
         R"({"downloadTotal":0,"uploadTotal":0,"connections":null,"memory":1234})"},
        {"no memory, a connection of a newer release", connections,
         R"({"downloadTotal":5,"uploadTotal":6,"connections":[{"id":"c1","metadata":{"network":"tcp",)"
         R"("type":"Mixed","sourceIP":"127.0.0.1","destinationIP":"","sourceGeoIP":null,)"
         R"("destinationGeoIP":null,"sourceIPASN":"","destinationIPASN":"","sourcePort":"50000",)"
         R"("destinationPort":"443","inboundIP":"127.0.0.1","inboundPort":"7897","inboundName":"DEFAULT-MIXED",)"
         R"("inboundUser":"","host":"example.com","dnsMode":"normal","uid":0,"process":"curl",)"
         R"("processPath":"/usr/bin/curl","specialProxy":"","specialRules":"","remoteDestination":"",)"
         R"("dscp":0,"sniffHost":"","newer":1},"upload":10,"download":20,"start":"2026-12-19T10:00:00Z",)"
         R"("chains":["DIRECT"],"rule":"Match","rulePayload":"","providerChains":[]}]})"},
        {"general settings of release 1.19", configs,
         R"({"port":0,"socks-port":0,"redir-port":0,"tproxy-port":0,"mixed-port":7897,)"
         R"("tun":{"enable":false,"device":"","stack":"gVisor","dns-hijack":[],"auto-route":false,)"
         R"("auto-detect-interface":false,"file-descriptor":0,"newer-tun-key":"x"},)"
         R"("tuic-server":{"enable":false,"listen":"","certificate":"","private-key":""},)"
         R"("ss-config":"","vmess-config":"","authentication":null,"skip-auth-prefixes":["127.0.0.1/8"],)"
         R"("lan-allowed-ips":["0.0.0.0/0","::/0"],"lan-disallowed-ips":null,"allow-lan":false,)"
         R"("bind-address":"*","inbound-tfo":false,"inbound-mptcp":false,"mode":"rule",)"
         R"("unified-delay":false,"log-level":"info","ipv6":false,"interface-name":"","routing-mark":0,)"
         R"("geox-url":{"geo-ip":"a","mmdb":"b","asn":"c","geo-site":"d"},"geo-auto-update":false,)"
         R"("geo-update-interval":24,"geodata-mode":false,"geodata-loader":"memconservative",)"
         R"("geosite-matcher":"succinct","tcp-concurrent":false,"find-process-mode":"strict",)"
         R"("sniffing":false,"global-client-fingerprint":"","global-ua":"ruruv.meta","etag-support":true,)"
         R"("keep-alive-idle":0,"keep-alive-interval":0,"disable-keep-alive":false})"},
        {"general settings of an older release, most keys absent", configs,
         R"({"mixed-port":7890,"mode":"global","log-level":"warning","allow-lan":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.body), "") << c.name;
}

}  // namespace
