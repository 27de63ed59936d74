#include <gtest/gtest.h>

#include <chrono>

#include "enhance/chain.hpp"
#include "enhance/guarded.hpp"
#include "enhance/items.hpp"
#include "fixtures.hpp"

namespace enhance {
namespace {

using namespace std::chrono_literals;
using config::prfitem::PrfItem;
using config::prfitem::PrfOption;
using enhance::testing::keys;
using enhance::testing::map;
using enhance::testing::run_sync;
using enhance::testing::TempHome;
using enhance::testing::text;
using Keys = std::vector<std::string>;

std::string text(const base::YamlValue* v) {
    return v ? base::yaml::to_string(*v) : "(absent)";
}
std::string text(const char* yaml) {
    return base::yaml::to_string(enhance::testing::value(yaml));
}

PrfItem item(std::string uid, std::string type, std::string file,
             std::optional<PrfOption> option = {}, std::optional<std::string> name = {}) {
    PrfItem p;
    p.uid = std::move(uid);
    p.type = std::move(type);
    p.file = std::move(file);
    p.option = std::move(option);
    p.name = std::move(name);
    return p;
}

std::optional<ChainItem> read(const PrfItem& p, const TempHome& home) {
    return run_sync(chain::read_chain_item(p, home.path()));
}

TEST(ChainItems, ReadByType) {
    TempHome home;
    home.write("profiles/m.yaml", "Mode: rule\n");
    home.write("profiles/s.js", "function main(c) { return c }\n");
    home.write("profiles/e.yaml", "prepend: [a]\nappend: []\ndelete:\n");
    home.write("profiles/bad.js", "\xff\xfe");

    auto merge = read(item("m", "merge", "m.yaml"), home);
    ASSERT_TRUE(merge);
    EXPECT_EQ(text(std::get<MergeContent>(merge->content).mapping), text(map("Mode: rule")));
    EXPECT_EQ(std::get<ScriptContent>(read(item("s", "script", "s.js"), home)->content).text,
              "function main(c) { return c }\n");
    EXPECT_TRUE(
        std::holds_alternative<GroupsContent>(read(item("e", "groups", "e.yaml"), home)->content));
    EXPECT_TRUE(
        std::holds_alternative<RulesContent>(read(item("e", "rules", "e.yaml"), home)->content));

    PrfItem no_uid = item("", "merge", "m.yaml");
    no_uid.uid.reset();
    EXPECT_EQ(read(no_uid, home)->uid, "");

    EXPECT_FALSE(read(item("m", "Merge", "m.yaml"), home));  // type compared exactly
    EXPECT_FALSE(read(item("m", "local", "m.yaml"), home));
    EXPECT_FALSE(read(item("x", "merge", "gone.yaml"), home));
    EXPECT_FALSE(read(item("b", "script", "bad.js"), home));  // not UTF-8
    PrfItem no_type = item("m", "merge", "m.yaml");
    no_type.type.reset();
    EXPECT_FALSE(read(no_type, home));
    EXPECT_FALSE(run_sync(chain::read_chain_item(item("m", "merge", "m.yaml"), std::nullopt)));
}

TEST(SeqMapFile, Table) {
    struct Case {
        const char* yaml;
        bool ok;
    };
    const Case cases[] = {
        {"prepend: []\nappend: []\ndelete: []", true},
        {"prepend: []\nappend: []", false},             // delete is required
        {"prepend: []\nappend: []\ndelete:", true},     // nothing after the colon
        {"prepend: []\nappend: []\ndelete: ~", false},  // the tilde is a value
        {"prepend: []\nappend: []\ndelete: null", false},
        {"prepend: []\nappend: []\ndelete: [1, true]", true},
        {"prepend: []\nappend: []\ndelete: [[x]]", false},
        {"prepend: []\nappend: []\ndelete: []\nextra: {x: 1}\nextra: 2", true},
        {"prepend: []\nprepend: []\nappend: []\ndelete: []", false},
        {"prepend: x\nappend: []\ndelete: []", false},
        {"prepend: {a: 1}\nappend: []\ndelete: []", false},
        {"", false},
        {"[prepend]", false},
        {"base: &b [r1]\nprepend: *b\nappend: []\ndelete: []", true},
    };
    for (const auto& c : cases) EXPECT_EQ(deserialize_seq_map(c.yaml).has_value(), c.ok) << c.yaml;
    auto s = deserialize_seq_map("prepend: [{name: a}, [1], x]\nappend:\ndelete: [1, true, x]");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->prepend.size(), 3u);
    EXPECT_TRUE(s->append.empty());
    EXPECT_EQ(s->delete_, (Keys{"1", "true", "x"}));
}

// A profile home with the current profile "p" and whatever items a test adds.
struct Fixture {
    TempHome home;
    ChainInputs in;

    Fixture() {
        in.app_home = home.path();
        in.script_limits = script::ScriptLimits{.deadline = 2000ms};
    }
    void profile(const char* yaml, std::optional<PrfOption> option = {},
                 const char* name = "My 'Profile'") {
        home.write("profiles/p.yaml", yaml);
        add(item("p", "local", "p.yaml", std::move(option), std::string(name)));
        in.profiles.current = "p";
    }
    void add(PrfItem p) {
        if (!in.profiles.items) in.profiles.items.emplace();
        in.profiles.items->push_back(std::move(p));
    }
    void file(const std::string& uid, const std::string& type, const char* name, const char* body) {
        home.write(std::string("profiles/") + name, body);
        add(item(uid, type, name));
    }
    base::Result<ChainResult> run() { return run_sync(enhance(enhance::testing::runtime(), in)); }
};

TEST(Chain, NoCurrentProfileUsesDefaultsOnly) {
    Fixture f;
    // Global items exist but are not read without a current profile.
    f.file("Merge", "merge", "Merge.yaml", "sniffer: {enable: true}");
    f.in.ruruv_template = map("mixed-port: 7890\nmode: rule\ntun: {stack: gvisor}");
    auto r = f.run();
    ASSERT_TRUE(r) << r.error().chained();
    EXPECT_EQ(text(r->config), text(map(R"(
mode: rule
mixed-port: 7890
tun: {stack: gvisor, enable: false}
proxies: []
proxy-groups: []
rules: []
)")));
    // The default edits write the three lists before the keys are taken, so they are listed.
    EXPECT_EQ(r->existing_keys, (std::set<std::string>{"proxies", "proxy-groups", "rules"}));
    EXPECT_EQ(r->logs.size(), 2u);  // the default script under "" and "Script"
    EXPECT_TRUE(r->logs.at("").empty());
    EXPECT_TRUE(r->logs.at("Script").empty());
}

TEST(Chain, CurrentProfileErrors) {
    Fixture f;
    f.in.profiles.current = "ghost";
    f.add(item("other", "local", "o.yaml"));
    auto r = f.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to read current profile \"ghost\"");
    EXPECT_EQ(r.error().chained(),
              "failed to read current profile \"ghost\": failed to find the current profile "
              "\"uid:ghost\"");

    Fixture g;
    g.in.profiles.current = "p";
    auto no_items = g.run();
    ASSERT_FALSE(no_items);
    EXPECT_EQ(no_items.error().chained(),
              "failed to get current profile \"p\": failed to get the profile item \"uid:p\"");

    Fixture h;
    h.profile("dns: {nameserver-policy: {[x]: y}}");
    EXPECT_FALSE(h.run());  // the fingerprint's error
}

TEST(Chain, WithoutOptionsTheGlobalItemsRunTwice) {
    Fixture f;
    f.profile("Proxies: []\n1: one\nrules: [a]");
    f.file("Merge", "merge", "Merge.yaml", "count: [x]\nrules: [m]");
    f.file("Script", "script", "Script.js",
           "function main(c) { c.runs = (c.runs || 0) + 1; c.rules.push(`s${c.runs}`); return c }");
    f.in.ruruv_template = map("mode: rule");
    auto r = f.run();
    ASSERT_TRUE(r) << r.error().chained();
    EXPECT_EQ(*r->config.get("runs")->as_u64(), 2u);
    EXPECT_EQ(text(r->config.get("rules")), text("[m, s2]"))
        << "the second merge replaces the list, then the second script adds to it";
    EXPECT_EQ(r->existing_keys,
              (std::set<std::string>{"proxies", "rules", "count", "runs", "proxy-groups"}));
    EXPECT_FALSE(r->existing_keys.contains("mode"));  // only the template brings it
}

TEST(Chain, FullRunInOrder) {
    Fixture f;
    f.profile(
        R"(
port: 7000
dns: {enable: true, nameserver-policy: {a.com: 1.1.1.1}}
proxies: [{name: A, type: ss}, {name: H, type: hysteria, alpn: h3}]
proxy-groups: [{name: PROXY, type: select, proxies: [A, H, gone]}]
rules: ['MATCH,PROXY']
allow-lan: true
bind-address: 127.0.0.1
)",
        PrfOption{.merge = "m1", .script = "s1", .rules = "r1", .proxies = "x1", .groups = "g1"});
    f.file("m1", "merge", "m1.yaml", "Sniffer: {enable: true}\nmode: global");
    f.file("s1", "script", "s1.js", R"(
function main(config, name) {
  console.log(name);
  config['mixed-port'] = 1;
  config.tun.stack = 'system';
  config.hosts = ['broken'];
  return config;
})");
    f.file("r1", "rules", "r1.yaml", "prepend: ['DOMAIN,x.com,DIRECT']\nappend: []\ndelete: []");
    f.file("x1", "proxies", "x1.yaml", "prepend: []\nappend: [{name: N, type: ss}]\ndelete: [A]");
    f.file("g1", "groups", "g1.yaml", "prepend: []\nappend: []\ndelete: []");
    f.home.write("dns_config.yaml",
                 "hosts: {h.com: 9.9.9.9}\ndns: {enable: true, nameserver: [8.8.8.8]}");
    f.in.ruruv_template =
        map("mixed-port: 7890\nmode: rule\nport: 7899\ntun: {stack: gvisor}\nlog-level: info");
    f.in.enable_tun_mode = true;
    f.in.http_enabled = true;
    f.in.dns_preference = {.enabled = true, .confirmation = std::nullopt};

    // With policies in the profile the override needs the confirmed fingerprint.
    auto unconfirmed = f.run();
    ASSERT_TRUE(unconfirmed) << unconfirmed.error().chained();
    EXPECT_FALSE(unconfirmed->dns_decision.applies);
    EXPECT_TRUE(unconfirmed->dns_decision.enabled);
    ASSERT_TRUE(unconfirmed->dns_decision.fingerprint);

    notify_discarded_keys({});
    (void)take_discarded_keys_notice();
    f.in.dns_preference.confirmation = unconfirmed->dns_decision.fingerprint;
    auto r = f.run();
    ASSERT_TRUE(r) << r.error().chained();
    EXPECT_TRUE(r->dns_decision.applies);
    EXPECT_EQ(r->dns_decision.profile_uid, "p");
    // mode goes back to the template's; the other keys in the order the swap removals of
    // the key sort leave them.
    EXPECT_EQ(text(r->config), text(map(R"(
mode: rule
mixed-port: 7890
port: 7899
allow-lan: true
log-level: info
sniffer: {enable: true}
dns: {enable: true, nameserver-policy: {a.com: 1.1.1.1}, ipv6: false, enhanced-mode: fake-ip,
      fake-ip-range: 198.18.0.1/16, nameserver: [8.8.8.8]}
bind-address: '*'
tun: {stack: gvisor, enable: true}
hosts: {h.com: 9.9.9.9}
proxies: [{name: H, type: hysteria, alpn: [h3]}, {name: N, type: ss}]
proxy-groups: [{name: PROXY, type: select, proxies: [N, H]}]
rules: ['DOMAIN,x.com,DIRECT', 'MATCH,PROXY']
)")));
    const ItemLog script_log = {
        {"log", "\"My 'Profile'\""},
        {"warn", "`mixed-port` is managed by Settings; the value written here was discarded"},
        {"warn", "`tun.stack` is managed by Settings; the value written here was discarded"},
        {"warn", "`hosts` is managed by Settings; the value written here was discarded"},
    };
    EXPECT_EQ(r->logs.at("s1"), script_log);
    // The global Merge and Script are defaults: no Merge entry, an empty Script entry.
    EXPECT_TRUE(r->logs.at("Script").empty());
    EXPECT_EQ(
        r->logs.at("m1"),
        (ItemLog{{"warn", "`mode` is managed by Settings; the value written here was discarded"}}));
    EXPECT_EQ(take_discarded_keys_notice(),
              std::optional<std::string>("mixed-port, mode, tun.stack, hosts"));
}

TEST(Chain, TheTemplatesModeWinsOverEverySpellingInTheProfile) {
    const char* lists =
        "proxies: [{name: A, type: ss}]\nproxy-groups: [{name: G, type: select, proxies: [A]}]\n"
        "rules: ['MATCH,G']\n";
    // The groups edit moves the last key into the place of "proxy-groups": the spelling that
    // came last in the file then stands first.
    const std::string profiles[] = {
        std::string(lists) + "Mode: global\nmode: rule\n",
        std::string(lists) + "mode: rule\nMode: global\n",
        std::string(lists) + "Mode: global\n",
        std::string(lists) + "MODE: direct\nMode: global\n",
        "Mode: global\nmode: rule\n" + std::string(lists),
    };
    for (const auto& p : profiles) {
        Fixture f;
        f.profile(p.c_str());
        f.in.ruruv_template = map("mixed-port: 7897\nmode: rule\nsecret: s\nunified-delay: true");
        auto r = f.run();
        ASSERT_TRUE(r) << r.error().chained();
        EXPECT_EQ(text(r->config.get("mode")), text("rule")) << p;
        EXPECT_FALSE(r->config.contains("Mode")) << p;
    }
}

TEST(Chain, MissingItemFilesFallBackSilently) {
    Fixture f;
    f.profile("mode: rule", PrfOption{.script = "s1"});
    f.add(item("s1", "script", "deleted.js"));
    f.in.dns_preference = {.enabled = true, .confirmation = std::nullopt};  // no dns_config.yaml
    auto r = f.run();
    ASSERT_TRUE(r) << r.error().chained();
    EXPECT_TRUE(r->dns_decision.applies);
    EXPECT_TRUE(r->logs.at("").empty());  // the default template under the empty uid
    EXPECT_FALSE(r->logs.contains("s1"));
}

TEST(Chain, BuiltinStepFlag) {
    Fixture f;
    f.profile("proxies: [{name: H, type: hysteria, alpn: h3}]");
    f.in.enable_builtin_enhanced = false;
    auto r = f.run();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->config.get("proxies")->get(0)->get("alpn")->is_string());
}

TEST(Chain, EndlessProfileScriptTimesOutAndTheChainGoesOn) {
    Fixture f;
    // The working global script shares the deadline, so it leaves room for a loaded machine.
    f.in.script_limits = script::ScriptLimits{.deadline = 1000ms, .cpu_budget = 1h};
    f.profile("rules: [a]\nb: 1\na: 2", PrfOption{.script = "loop"});
    f.file("loop", "script", "loop.js", "function main(c) { c.rules = []; for (;;) {} }");
    f.file("Script", "script", "Script.js", "function main(c) { c.global = true; return c }");
    auto r = f.run();
    ASSERT_TRUE(r) << r.error().chained();
    EXPECT_EQ(r->logs.at("loop"), (ItemLog{{"exception", "script execution timed out after 1s"}}));
    // The global script's result stands; the final steps still ran.
    EXPECT_EQ(keys(r->config),
              (Keys{"a", "b", "tun", "global", "proxies", "proxy-groups", "rules"}));
    EXPECT_EQ(text(r->config.get("rules")), text("[a]"));
}

TEST(ChainInputsAdapter, DefaultsAndDnsChoice) {
    config::pelmar::IPelmar settings;
    settings.enable_dns_settings = true;
    settings.profile_dns_settings["q"] = config::dns::ProfileDnsSettings{false, std::string("fp")};
    config::profiles::IProfiles profiles;
    profiles.current = "p";
    auto in = make_chain_inputs(profiles, settings, map("mode: rule"), std::nullopt);
    EXPECT_TRUE(in.enable_builtin_enhanced);
    EXPECT_FALSE(in.enable_tun_mode);
    EXPECT_FALSE(in.socks_enabled);
    EXPECT_TRUE(in.dns_preference.enabled);
    EXPECT_FALSE(in.dns_preference.confirmation);
    profiles.current = "q";
    settings.enable_builtin_enhanced = false;
    settings.enable_tun_mode = true;
    in = make_chain_inputs(profiles, settings, {}, std::nullopt);
    EXPECT_FALSE(in.enable_builtin_enhanced);
    EXPECT_TRUE(in.enable_tun_mode);
    EXPECT_FALSE(in.dns_preference.enabled);
    EXPECT_EQ(in.dns_preference.confirmation, std::optional<std::string>("fp"));
}

}  // namespace
}  // namespace enhance
