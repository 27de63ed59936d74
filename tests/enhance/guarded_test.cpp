#include <gtest/gtest.h>

#include "enhance/guarded.hpp"
#include "fixtures.hpp"
#include "support/neighbours.hpp"

namespace enhance {
namespace {

using enhance::testing::keys;
using enhance::testing::map;
using enhance::testing::text;
using Keys = std::vector<std::string>;

TEST(TemplateMerge, Table) {
    struct Case {
        const char* name;
        const char* config;
        const char* tmpl;
        bool socks, http, ext;
        const char* want;
    };
    const Case cases[] = {
        {"socks off removes socks-port; the last key takes its place",
         "a: 1\nsocks-port: 7891\nb: 2\nc: 3", "socks-port: 7000", false, false, false,
         "a: 1\nc: 3\nb: 2"},
        {"socks on sets it", "socks-port: 1", "socks-port: 7000", true, false, false,
         "socks-port: 7000"},
        {"http off removes port", "port: 1\nz: 0", "port: 7890", false, false, false, "z: 0"},
        {"tproxy-port always removed, redir-port never copied", "tproxy-port: 1\nredir-port: 2",
         "tproxy-port: 9\nredir-port: 8", true, true, true, "redir-port: 2"},
        {"redir-port does not reach a profile without it", "a: 1", "redir-port: 8", false, false,
         false, "a: 1"},
        {"external controller off writes the empty string", "external-controller: 127.0.0.1:9090",
         "external-controller: 127.0.0.1:9097", false, false, false, "external-controller: ''"},
        {"external controller on takes the template's", "a: 1",
         "external-controller: 127.0.0.1:9097", false, false, true,
         "a: 1\nexternal-controller: 127.0.0.1:9097"},
        {"tun entries of the template win, others stay",
         "tun: {stack: system, device: utun, mtu: 1500}", "tun: {stack: gvisor, auto-route: true}",
         false, false, false, "tun: {stack: gvisor, device: utun, mtu: 1500, auto-route: true}"},
        {"a template tun that is no mapping leaves the profile's", "tun: {stack: system}",
         "tun: off", false, false, false, "tun: {stack: system}"},
        {"a template tun that is no mapping still gives a mapping", "a: 1", "tun: [x]", false,
         false, false, "a: 1\ntun: {}"},
        {"other keys: the template wins, new keys appended", "mode: direct\nlog-level: debug",
         "mode: rule\nipv6: false", false, false, false,
         "mode: rule\nlog-level: debug\nipv6: false"},
        // The template wins over every spelling of its keys, wherever the profile has them.
        {"a mode spelled otherwise after the profile's own",
         "a: 1\nmode: global\nb: 2\nMode: global", "mode: rule", false, false, false,
         "a: 1\nmode: rule\nb: 2"},
        {"a mode spelled otherwise before the profile's own", "Mode: global\nmode: global",
         "mode: rule", false, false, false, "mode: rule"},
        {"only another spelling", "a: 1\nMODE: global", "mode: rule", false, false, false,
         "a: 1\nmode: rule"},
        {"removed keys in another spelling go too", "Socks-Port: 1\nTPROXY-PORT: 2\nPort: 3",
         "socks-port: 7000\ntproxy-port: 9\nport: 7890", false, false, false, "{}"},
        {"the template's tun entries win over another spelling's",
         "TUN: {stack: system, mtu: 1500}", "tun: {stack: gvisor}", false, false, false,
         "tun: {stack: gvisor, mtu: 1500}"},
        {"the controller socket is the template's; a profile's pipe key goes",
         "external-controller-pipe: /p\nexternal-controller-unix: /elsewhere\na: 1",
         "external-controller-unix: /run/t.sock", false, false, false,
         "a: 1\nexternal-controller-unix: /run/t.sock"},
    };
    for (const auto& c : cases) {
        auto got = merge_ruruv_template(map(c.config), map(c.tmpl), c.socks, c.http, c.ext);
        EXPECT_EQ(text(got), text(map(c.want))) << c.name;
    }
}

TEST(TemplateTunKeys, EnableThenOwnedKeysInTableOrder) {
    auto as_text = [](const std::vector<base::YamlValue>& v) {
        Keys out;
        for (const auto& k : v) out.emplace_back(*k.as_str());
        return out;
    };
    EXPECT_EQ(as_text(template_tun_keys(map("mode: rule"))), (Keys{"enable"}));
    EXPECT_EQ(as_text(template_tun_keys(map("tun: !t {stack: x}"))), (Keys{"enable"}));
    EXPECT_EQ(as_text(template_tun_keys(map("tun: {mtu: 1, other: 2, stack: x, enable: true}"))),
              (Keys{"enable", "stack", "mtu"}));
}

// A configuration after the template merge, as the snapshot sees it.
struct Guard {
    GuardedFields snapshot;
    base::YamlMapping config;

    Guard(const char* cfg, const char* tmpl, const char* applied = "")
        : snapshot(snapshot_guarded_fields(map(cfg), template_tun_keys(map(tmpl)), map(applied))),
          config(map(cfg)) {}

    // The final check and restore of the chain after the items changed the configuration.
    Keys finish(const char* changed) {
        config = map(changed);
        auto view = view_guarded_fields(snapshot, config);
        auto listed = collect_discarded_keys(snapshot, snapshot, view);
        config = restore_guarded_fields(snapshot, config);
        return listed;
    }
};

TEST(GuardedKeys, ScriptChangesAreListedInTableOrderAndRestored) {
    Guard g("mixed-port: 7890\nmode: rule\ntun: {enable: false, stack: system, mtu: 9000}",
            "tun: {stack: system}");
    auto listed = g.finish(
        "mixed-port: 1\nmode: rule\ntun: {enable: false, stack: gvisor, mtu: 1}\nsecret: s3");
    EXPECT_EQ(listed, (Keys{"secret", "mixed-port", "tun.stack"}));
    EXPECT_EQ(
        text(g.config),
        text(map("mixed-port: 7890\nmode: rule\ntun: {enable: false, stack: system, mtu: 1}")));
}

TEST(GuardedKeys, SameValueListsNothing) {
    Guard g("mode: rule\nipv6: true", "");
    EXPECT_TRUE(g.finish("mode: rule\nipv6: true\nextra: 1").empty());
    EXPECT_TRUE(g.config.contains("extra"));
}

TEST(GuardedKeys, AddedGuardedKeyIsRemovedAndUnguardedKeysStay) {
    Guard g("mode: rule", "");
    auto listed = g.finish("mode: rule\nsocks-port: 7891\nredir-port: 1\ntproxy-port: 2");
    EXPECT_EQ(listed, (Keys{"socks-port"}));
    EXPECT_FALSE(g.config.contains("socks-port"));
    EXPECT_EQ(*g.config.get("redir-port")->as_u64(), 1u);
    EXPECT_EQ(*g.config.get("tproxy-port")->as_u64(), 2u);
}

TEST(GuardedKeys, ExternalControllerIsSetBack) {
    Guard g("external-controller: ''", "");
    EXPECT_EQ(g.finish("external-controller: 0.0.0.0:9090"), (Keys{"external-controller"}));
    EXPECT_EQ(*g.config.get("external-controller")->as_str(), "");
}

TEST(GuardedKeys, ControllerSocketIsSetBackAndThePipeKeyRemoved) {
    Guard g("external-controller-unix: /run/t.sock", "");
    EXPECT_EQ(g.finish("external-controller-unix: /tmp/other.sock\nexternal-controller-pipe: x"),
              (Keys{"external-controller-unix", "external-controller-pipe"}));
    EXPECT_EQ(text(g.config), text(map("external-controller-unix: /run/t.sock")));
}

TEST(GuardedKeys, DnsIsGuardedOnlyForWhatTheOverrideApplied) {
    Guard none("dns: {nameserver: [a]}", "");
    EXPECT_TRUE(none.finish("dns: {nameserver: [b]}").empty());
    EXPECT_EQ(text(none.config), text(map("dns: {nameserver: [b]}")));

    Guard applied("dns: {nameserver: [a], ipv6: true}", "", "dns: {nameserver: [a]}");
    EXPECT_EQ(applied.finish("dns: {nameserver: [b], ipv6: false}"), (Keys{"dns.nameserver"}));
    EXPECT_EQ(text(applied.config), text(map("dns: {nameserver: [a], ipv6: false}")));
}

TEST(GuardedKeys, HostsFromTheOverrideComeBack) {
    Guard g("hosts: {a.com: 1.1.1.1}", "", "hosts: {a.com: 1.1.1.1}");
    EXPECT_EQ(g.finish("hosts: [x]"), (Keys{"hosts"}));
    EXPECT_EQ(text(g.config), text(map("hosts: {a.com: 1.1.1.1}")));
}

TEST(GuardedKeys, PerItemComparisonNeedsAChangeByThatItem) {
    // The item before already differed from the snapshot; an item that leaves it alone is
    // not blamed, one that changes it again is.
    auto snapshot = snapshot_guarded_fields(map("mode: rule"), template_tun_keys({}), {});
    auto before = view_guarded_fields(snapshot, map("mode: direct"));
    EXPECT_TRUE(
        collect_discarded_keys(snapshot, before, view_guarded_fields(snapshot, map("mode: direct")))
            .empty());
    EXPECT_EQ(collect_discarded_keys(snapshot, before,
                                     view_guarded_fields(snapshot, map("mode: global"))),
              (Keys{"mode"}));
    // Changing it back to the guarded value is no discard.
    EXPECT_TRUE(
        collect_discarded_keys(snapshot, before, view_guarded_fields(snapshot, map("mode: rule")))
            .empty());
}

TEST(GuardedKeys, ValueEqualityIgnoresMappingOrderButNotNumberKind) {
    Guard g("mode: rule\nmixed-port: 7890\ntun: {enable: true, dns-hijack: ['any:53']}",
            "tun: {dns-hijack: []}");
    EXPECT_TRUE(
        g.finish("mode: rule\nmixed-port: 7890\ntun: {dns-hijack: ['any:53'], enable: true}")
            .empty());
    EXPECT_EQ(
        g.finish("mode: rule\nmixed-port: 7890.0\ntun: {enable: true, dns-hijack: ['any:53']}"),
        (Keys{"mixed-port"}));
}

TEST(DiscardedKeysNotice, AnnouncesChangedListsOnce) {
    std::vector<std::pair<std::string, std::string>> g_sent;
    tw_test::TestAnnouncer announcer;
    announcer.notice = [&](std::string_view status, std::string message) {
        g_sent.emplace_back(std::string(status), std::move(message));
    };
    notify_discarded_keys({});  // start from an empty last list
    (void)take_discarded_keys_notice();
    g_sent.clear();

    notify_discarded_keys({"mode", "tun.stack"});
    notify_discarded_keys({"mode", "tun.stack"});
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], (std::pair<std::string, std::string>{"enhance::discarded_keys", ""}));
    EXPECT_EQ(take_discarded_keys_notice(), std::optional<std::string>("mode, tun.stack"));
    EXPECT_EQ(take_discarded_keys_notice(), std::nullopt);

    // The same list again after it was fetched raises nothing and leaves nothing pending.
    notify_discarded_keys({"mode", "tun.stack"});
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(take_discarded_keys_notice(), std::nullopt);

    // An empty list resets the last list without an event, keeping what is pending.
    notify_discarded_keys({"secret"});
    notify_discarded_keys({});
    EXPECT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(take_discarded_keys_notice(), std::optional<std::string>("secret"));
    notify_discarded_keys({"secret"});
    EXPECT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(take_discarded_keys_notice(), std::optional<std::string>("secret"));
    notify_discarded_keys({});
}

TEST(TakeDnsSection, MovesTheMappingOutInPlace) {
    auto m = map("a: 1\ndns: !t {enable: true}\nb: 2");
    auto dns = take_dns_section(m);
    EXPECT_EQ(text(dns), text(map("enable: true")));
    EXPECT_EQ(keys(m), (Keys{"a", "dns", "b"}));
    EXPECT_TRUE(m.get("dns")->as_mapping()->empty());
    auto other = map("dns: [x]");
    EXPECT_TRUE(take_dns_section(other).empty());
    EXPECT_TRUE(other.get("dns")->is_sequence());
}

}  // namespace
}  // namespace enhance
