#include <gtest/gtest.h>

#include "enhance/guarded.hpp"
#include "enhance/merge.hpp"
#include "enhance/run_chain.hpp"
#include "fixtures.hpp"

namespace enhance {
namespace {

using enhance::testing::map;
using enhance::testing::run_sync;
using enhance::testing::snapshot_of;
using enhance::testing::text;

// Key order matters at every level, so whole texts are compared.
TEST(DeepMerge, Table) {
    struct Case {
        const char* name;
        const char* config;
        const char* merge;
        const char* want;
    };
    const Case cases[] = {
        {"top-level key lower-cased, kept in place", "a: 1\nmixed-port: 7890\nb: 2",
         "Mixed-Port: 7891", "a: 1\nmixed-port: 7891\nb: 2"},
        {"dns merged one level", "dns: {enable: false, nameserver: [1.1.1.1]}",
         "dns: {enable: true}", "dns: {enable: true, nameserver: [1.1.1.1]}"},
        {"dns nested mapping replaced whole",
         "dns: {fallback-filter: {geoip: true, ipcidr: [x]}, enable: true}",
         "dns: {fallback-filter: {geoip: false}, ipv6: true}",
         "dns: {fallback-filter: {geoip: false}, enable: true, ipv6: true}"},
        {"hosts replaced whole", "hosts: {a.com: 1.1.1.1, b.com: 2.2.2.2}",
         "hosts: {c.com: 3.3.3.3}", "hosts: {c.com: 3.3.3.3}"},
        {"other mappings merged deeply", "tun: {enable: true, stack: system, opts: {a: 1, b: 2}}",
         "tun: {stack: gvisor, opts: {b: 3, c: 4}}",
         "tun: {enable: true, stack: gvisor, opts: {a: 1, b: 3, c: 4}}"},
        {"a list replaces a list", "rules: [a, b]", "rules: [c]", "rules: [c]"},
        {"null replaces, nothing is removed", "proxies: [{name: a}]\nmode: rule", "proxies: null",
         "proxies: null\nmode: rule"},
        {"a mapping replaces a string", "x: text", "x: {a: 1}", "x: {a: 1}"},
        {"new keys go to the end", "a: 1\nb: 2", "z: 0\nc: 3", "a: 1\nb: 2\nz: 0\nc: 3"},
        {"Port and port give one key", "mode: rule", "Port: 1\nport: 2", "mode: rule\nport: 2"},
        {"a number key is dropped", "a: 1", "1: x", "a: 1"},
        {"a tagged mapping replaces instead of merging", "tun: {enable: true, stack: system}",
         "tun: !custom {stack: gvisor}", "tun: !custom {stack: gvisor}"},
        {"prepend-rules is an ordinary key", "rules: [a]", "prepend-rules: [b]",
         "rules: [a]\nprepend-rules: [b]"},
    };
    for (const auto& c : cases) {
        auto got = deep_merge(map(c.merge), map(c.config));
        EXPECT_EQ(text(got), text(map(c.want))) << c.name;
    }
}

TEST(DeepMerge, MergeValueRecursesOnlyIntoMappings) {
    auto target = enhance::testing::value("{a: {b: {c: 1, d: 2}}, l: [1, 2]}");
    merge_value(target, enhance::testing::value("{a: {b: {c: 9}, e: 5}, l: [3]}"));
    EXPECT_EQ(
        base::yaml::to_string(target),
        base::yaml::to_string(enhance::testing::value("{a: {b: {c: 9, d: 2}, e: 5}, l: [3]}")));
}

TEST(RunChainMerge, ExistingKeysAndWarnings) {
    const auto config = map("mixed-port: 7890\nmode: rule");
    const auto snapshot = snapshot_of(config);
    ChainState st{config, {"mode"}, {}};
    st.logs["Merge"] = {{"log", "earlier"}};
    ChainItem merge{"Merge", MergeContent{map("Mixed-Port: 7891\nPort: 1\nport: 2\n3: x")}};
    auto out = run_sync(
        run_chain(enhance::testing::runtime(), std::move(st), merge, std::nullopt, "", snapshot));
    EXPECT_EQ(out.existing_keys, (std::vector<std::string>{"mode", "mixed-port", "port", "port"}));
    // The merged value stays until the chain's final restore.
    EXPECT_EQ(*out.config.get("mixed-port")->as_u64(), 7891u);
    // port was absent and is now set, so it counts as a change of a guarded key too.
    const ItemLog want = {
        {"log", "earlier"},
        {"warn", "`mixed-port` is managed by Settings; the value written here was discarded"},
        {"warn", "`port` is managed by Settings; the value written here was discarded"},
    };
    EXPECT_EQ(out.logs["Merge"], want);
}

TEST(RunChainMerge, NothingDiscardedLeavesNoEntry) {
    const auto config = map("mixed-port: 7890");
    const auto snapshot = snapshot_of(config);
    ChainItem merge{"Merge", MergeContent{map("mixed-port: 7890\nsniffer: {enable: true}")}};
    auto out = run_sync(run_chain(enhance::testing::runtime(), ChainState{config, {}, {}}, merge,
                                  std::nullopt, "", snapshot));
    EXPECT_TRUE(out.logs.empty());
    EXPECT_TRUE(out.config.contains("sniffer"));
}

TEST(RunChainMerge, ItemsOfTheWrongKindInASlotAreIgnored) {
    const auto config = map("a: 1");
    const auto snapshot = snapshot_of(config);
    ChainItem rules{"R", RulesContent{}};
    ChainItem merge{"M", MergeContent{map("b: 2")}};
    auto out = run_sync(run_chain(enhance::testing::runtime(), ChainState{config, {}, {}}, rules,
                                  merge, "", snapshot));
    EXPECT_EQ(text(out.config), text(config));
    EXPECT_TRUE(out.logs.empty());
    EXPECT_TRUE(out.existing_keys.empty());
}

}  // namespace
}  // namespace enhance
