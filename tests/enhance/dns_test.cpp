#include <gtest/gtest.h>

#include "enhance/dns.hpp"
#include "fixtures.hpp"

namespace enhance {
namespace {

using enhance::testing::map;
using enhance::testing::text;

std::optional<std::string> fingerprint(const char* uid, const char* yaml) {
    auto r = dns_policy_fingerprint(uid, map(yaml));
    EXPECT_TRUE(r) << yaml;
    return r ? *r : std::nullopt;
}

TEST(DnsFingerprint, NoneWithoutUsablePolicies) {
    for (const char* yaml : {"mode: rule", "dns: [x]", "dns: {nameserver: [a]}",
                             "dns: {nameserver-policy: {}, proxy-server-nameserver: '  ', "
                             "proxy-server-nameserver-policy: 5}"}) {
        EXPECT_EQ(fingerprint("u", yaml), std::nullopt) << yaml;
    }
}

TEST(DnsFingerprint, KeyOrderDoesNotMatterTheUidDoes) {
    auto a = fingerprint(
        "u1", "dns: {nameserver-policy: {b.com: x, a.com: [y, z]}, proxy-server-nameserver: [p]}");
    auto b = fingerprint(
        "u1", "dns: {proxy-server-nameserver: [p], nameserver-policy: {a.com: [y, z], b.com: x}}");
    auto c = fingerprint(
        "u2", "dns: {proxy-server-nameserver: [p], nameserver-policy: {a.com: [y, z], b.com: x}}");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a->size(), 64u);
    // SHA-256 of "u", a zero byte and {"nameserver-policy":{"a":"b"}}.
    EXPECT_EQ(fingerprint("u", "dns: {nameserver-policy: {a: b}}"),
              std::optional<std::string>(
                  "f08669b7545cb049e5a7740885ed830ae9ef8f6b993bf65b25bb742c13f307e4"));
}

TEST(DnsFingerprint, KeysWithoutJsonFormFail) {
    EXPECT_FALSE(dns_policy_fingerprint("u", map("dns: {nameserver-policy: {[a]: b}}")));
    EXPECT_FALSE(dns_policy_fingerprint("u", map("dns: {nameserver-policy: {~: b}}")));
}

TEST(TunDns, Table) {
    struct Case {
        const char* name;
        const char* config;
        bool tun;
        const char* want;
    };
    const Case cases[] = {
        {"tun on, no dns, ipv6 on", "ipv6: true", true,
         "ipv6: true\ndns: {enable: true, ipv6: true, enhanced-mode: fake-ip, fake-ip-range: "
         "198.18.0.1/16, "
         "fake-ip-range6: '2001:2::0/64'}\ntun: {enable: true}"},
        {"tun on, redir-host left alone",
         "dns: {enhanced-mode: redir-host, ipv6: true}\ntun: {stack: x}", true,
         "dns: {enhanced-mode: redir-host, ipv6: true}\ntun: {stack: x, enable: true}"},
        {"mode compared with case", "dns: {enhanced-mode: Fake-IP}", true,
         "dns: {enhanced-mode: Fake-IP}\ntun: {enable: true}"},
        {"existing values stay, ipv6 follows the top level",
         "dns: {enable: false, ipv6: true, fake-ip-range: 10.0.0.1/8}", true,
         "dns: {enable: true, ipv6: false, fake-ip-range: 10.0.0.1/8, enhanced-mode: "
         "fake-ip}\ntun: {enable: true}"},
        {"tun off: dns untouched, enable false", "dns: {x: 1}\ntun: {enable: true}", false,
         "dns: {x: 1}\ntun: {enable: false}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(ensure_tun_dns(map(c.config), c.tun)), text(map(c.want))) << c.name;
    }
}

TEST(DnsOverride, Table) {
    struct Case {
        const char* name;
        const char* config;
        const char* file;
        const char* want;
        const char* applied;
    };
    const Case cases[] = {
        {"false and blank values are filtered; ipv6 range added",
         "dns: {ipv6: true, enhanced-mode: fake-ip}",
         "dns: {ipv6: false, enhanced-mode: fake-ip, nameserver: [a], fake-ip-range6: ' '}",
         "dns: {ipv6: true, enhanced-mode: fake-ip, nameserver: [a], fake-ip-range6: "
         "'2001:2::0/64'}",
         "dns: {enhanced-mode: fake-ip, nameserver: [a]}"},
        {"no dns key: the rest of the file is the section; hosts replace whole",
         "hosts: {old.com: 1.1.1.1}\ndns: {enable: false, listen: ':53'}",
         "hosts: {new.com: 2.2.2.2}\nenable: true\nnameserver: [b]",
         "hosts: {new.com: 2.2.2.2}\ndns: {enable: true, listen: ':53', nameserver: [b]}",
         "hosts: {new.com: 2.2.2.2}\ndns: {nameserver: [b], enable: true}"},  // hosts swapped out
                                                                              // first
        {"dns null: only hosts", "dns: {x: 1}", "hosts: {a: 1.1.1.1}\ndns: null",
         "dns: {x: 1}\nhosts: {a: 1.1.1.1}", "hosts: {a: 1.1.1.1}"},
        {"empty hosts dropped, profile blank range6 replaced",
         "hosts: {k: v}\nipv6: true\ndns: {ipv6: true, fake-ip-range6: ''}", "hosts: {}\ndns: {}",
         "hosts: {k: v}\nipv6: true\ndns: {ipv6: true, fake-ip-range6: '2001:2::0/64'}", ""},
    };
    for (const auto& c : cases) {
        auto [config, applied] = apply_dns_override(map(c.config), map(c.file));
        EXPECT_EQ(text(config), text(map(c.want))) << c.name;
        EXPECT_EQ(text(applied), text(map(c.applied))) << c.name;
    }
}

}  // namespace
}  // namespace enhance
