#include <gtest/gtest.h>

#include "enhance/fixups.hpp"
#include "fixtures.hpp"

namespace enhance {
namespace {

using enhance::testing::keys;
using enhance::testing::map;
using enhance::testing::text;
using Keys = std::vector<std::string>;

TEST(BuiltinStep, OffLeavesEverything) {
    auto config = map("Mixed-Port: 1\nproxies: [{type: hysteria, alpn: h3}]");
    EXPECT_EQ(text(builtin_hy_alpn(config, false)), text(config));
}

TEST(BuiltinStep, LowerCasesAndListsHysteriaAlpn) {
    auto got = builtin_hy_alpn(map(R"(
DNS: {a: 1}
Mixed-Port: 7890
dns: {b: 2}
proxies:
  - {type: hysteria, alpn: h3}
  - {type: hysteria, alpn: [h3]}
  - {type: hysteria2, alpn: h3}
  - {type: Hysteria, alpn: h3}
  - !t {type: hysteria, alpn: h2}
)"),
                               true);
    EXPECT_EQ(text(got), text(map(R"(
dns: {b: 2}
mixed-port: 7890
proxies:
  - {type: hysteria, alpn: [h3]}
  - {type: hysteria, alpn: [h3]}
  - {type: hysteria2, alpn: h3}
  - {type: Hysteria, alpn: h3}
  - !t {type: hysteria, alpn: [h2]}
)")));
}

TEST(LanBind, LoopbackForms) {
    for (const char* a :
         {"127.0.0.1", "127.8.9.10", "localhost", "LocalHost", "[::1]", " ::1 ", "0:0:0:0:0:0:0:1",
          "127.1", "127.0.1", "127.0.0.01", "+127.0.0.1", "\u00A0127.0.0.1"}) {
        EXPECT_TRUE(is_loopback_bind_address(a)) << a;
    }
    for (const char* a : {"0.0.0.0", "192.168.1.2", "127.0.0.256", "127", "::ffff:127.0.0.1", "*",
                          "127.0.0.0.1", "128.0.0.1", "127.256.1", "127.16777216", ""}) {
        EXPECT_FALSE(is_loopback_bind_address(a)) << a;
    }
}

TEST(LanBind, OnlyWithAllowLanTrue) {
    EXPECT_EQ(*fix_lan_bind_address(map("allow-lan: true\nbind-address: 127.0.0.1"))
                   .get("bind-address")
                   ->as_str(),
              "*");
    EXPECT_EQ(*fix_lan_bind_address(map("allow-lan: 'true'\nbind-address: 127.0.0.1"))
                   .get("bind-address")
                   ->as_str(),
              "127.0.0.1");
    EXPECT_EQ(*fix_lan_bind_address(map("allow-lan: false\nbind-address: localhost"))
                   .get("bind-address")
                   ->as_str(),
              "localhost");
}

TEST(GroupCleanUp, MembersThatNameNothingGo) {
    auto got = clean_group_references(map(R"(
proxies: [{name: A}, B]
proxy-providers: {P: {}}
proxy-groups:
  - {name: G1, proxies: [A, B, G2, P, DIRECT, REJECT-DROP, PASS, PASS-RULE, reject, missing, 5]}
  - {name: G2, use: [P], proxies: [missing]}
  - {name: G3, use: [Q, 5], proxies: [missing, A]}
  - {name: G4, use: [], proxies: []}
)"));
    EXPECT_EQ(text(got), text(map(R"(
proxies: [{name: A}, B]
proxy-providers: {P: {}}
proxy-groups:
  - {name: G1, proxies: [A, B, G2, P, DIRECT, REJECT-DROP, PASS, PASS-RULE, 5]}
  - {name: G2, use: [P], proxies: [missing]}
  - {name: G3, use: [], proxies: [A]}
  - {name: G4, use: [], proxies: []}
)")));
}

TEST(SortKeys, HeadThenRestThenTail) {
    EXPECT_EQ(keys(sort_keys(
                  map("port: 1\ndns: {}\nmode: rule\nrules: []\nproxies: []\ntun: {}\nhosts: {}"))),
              (Keys{"mode", "port", "tun", "dns", "hosts", "proxies", "rules"}));
    EXPECT_EQ(keys(sort_keys(map("c: 1\n5: x\na: 2\nb: 3"))), (Keys{"c", "a", "b"}));
    EXPECT_EQ(keys(sort_keys(map("rules: []\nproxy-groups: []\nz: 1\nsecret: s\nproxy-providers: "
                                 "{}\nrule-providers: {}"))),
              (Keys{"secret", "z", "proxy-providers", "proxy-groups", "rule-providers", "rules"}));
}

TEST(Tunnels, ProxyThatNamesNothingIsDropped) {
    auto config = map(R"(
proxies: [{name: A}, B]
proxy-groups: [{name: G}]
proxy-providers: {P: {}}
tunnels:
  - {proxy: A}
  - {proxy: G}
  - {proxy: REJECT-DROP}
  - {proxy: P}
  - {proxy: B}
  - {proxy: DIRECT}
  - plain
)");
    check_tunnels(config);
    EXPECT_EQ(text(config), text(map(R"(
proxies: [{name: A}, B]
proxy-groups: [{name: G}]
proxy-providers: {P: {}}
tunnels: [{proxy: A}, {proxy: G}, {}, {}, {}, {proxy: DIRECT}, plain]
)")));
    auto builtin_only = map("tunnels: [{proxy: DIRECT}, {proxy: REJECT}]");
    auto before = text(builtin_only);
    check_tunnels(builtin_only);
    EXPECT_EQ(text(builtin_only), before);
}

}  // namespace
}  // namespace enhance
