#include <gtest/gtest.h>

#include "enhance/items.hpp"
#include "enhance/seq_edits.hpp"
#include "fixtures.hpp"

namespace enhance {
namespace {

using enhance::testing::keys;
using enhance::testing::map;
using enhance::testing::text;
using Keys = std::vector<std::string>;

SeqMap edits(const char* yaml) {
    auto s = deserialize_seq_map(yaml);
    EXPECT_TRUE(s) << yaml;
    return s ? std::move(*s) : SeqMap{};
}

TEST(SeqEdit, Table) {
    struct Case {
        const char* name;
        const char* config;
        const char* key;
        const char* edits;
        const char* want;
    };
    const Case cases[] = {
        {"empty edits add an empty list at the end", "a: 1", "rules",
         "{prepend: [], append: [], delete: []}", "a: 1\nrules: []"},
        {"a list key holding a mapping is replaced", "rules: {x: 1}", "rules",
         "{prepend: [P], append: [A], delete: []}", "rules: [P, A]"},
        {"delete matches the whole entry text exactly", "rules: ['MATCH,DIRECT', 'MATCH,Proxy']",
         "rules", "{prepend: [], append: [], delete: ['MATCH,DIRECT']}", "rules: ['MATCH,Proxy']"},
        {"prepend and append are never deleted; same names both stay", "rules: [a, b]", "rules",
         "{prepend: [a], append: [b], delete: [a, b]}", "rules: [a, b]"},
        {"the edited key moves to the end; the last key takes its place",
         "a: 1\nrules: []\nb: 2\nc: 3", "rules", "{prepend: [], append: [], delete: []}",
         "a: 1\nc: 3\nb: 2\nrules: []"},
        {"a number name is not deleted by its text, a plain string is",
         "proxies: [{name: 123}, A, {name: B}, {name: !t C}]", "proxies",
         "{prepend: [], append: [], delete: ['123', A, B, C]}",
         "proxies: [{name: 123}, {name: !t C}]"},
    };
    for (const auto& c : cases) {
        auto got = apply_seq_edit(edits(c.edits), map(c.config), c.key);
        EXPECT_EQ(text(got), text(map(c.want))) << c.name;
    }
}

TEST(SeqEdit, ProxiesEditKeepsGroupsInStep) {
    auto config = map(R"(
proxies: [{name: A}, {name: B}]
proxy-groups:
  - {name: G1, type: url-test, proxies: [A, B], use: [A]}
  - {name: G2, type: Select, proxies: [B, N1, A, 5]}
  - {name: G3, type: select, proxies: [A, B]}
  - plain
  - {name: G4, type: select, proxies: keep}
mode: rule
)");
    auto got =
        apply_seq_edit(edits("{prepend: [{name: N1}], append: [{name: N2}, N1], delete: [A]}"),
                       std::move(config), "proxies");
    // proxies first moves to the end, then proxy-groups does (after mode took its place).
    EXPECT_EQ(keys(got), (Keys{"mode", "proxies", "proxy-groups"}));
    EXPECT_EQ(text(got), text(map(R"(
mode: rule
proxies: [{name: N1}, {name: B}, {name: N2}, N1]
proxy-groups:
  - {name: G1, type: url-test, use: [A], proxies: [B]}
  - {name: G2, type: Select, proxies: [N1, N2, B, 5]}
  - {name: G3, type: select, proxies: [B]}
  - plain
  - {name: G4, type: select, proxies: keep}
)")));
}

TEST(SeqEdit, SelectGroupWithoutMembersGetsTheNewProxies) {
    auto got = apply_seq_edit(edits("{prepend: [], append: [{name: N}], delete: []}"),
                              map("proxy-groups: [{name: G, type: selector}]"), "proxies");
    EXPECT_EQ(
        text(got),
        text(map("proxies: [{name: N}]\nproxy-groups: [{name: G, type: selector, proxies: [N]}]")));
    auto none =
        apply_seq_edit(edits("{prepend: [], append: [{name: N}], delete: []}"),
                       map("proxy-groups: [{name: G, type: fallback, proxies: [x]}]"), "proxies");
    EXPECT_EQ(
        text(none),
        text(map("proxies: [{name: N}]\nproxy-groups: [{name: G, type: fallback, proxies: [x]}]")));
}

TEST(SeqEdits, OrderAndSlotKinds) {
    // Rules, then proxies, then groups: a group prepended by the groups item is not
    // given the new proxies, and a Groups item in the rules slot does nothing.
    auto config =
        map("rules: [r]\nproxies: []\nproxy-groups: [{name: G, type: select, proxies: [D]}]");
    ChainItem wrong{"x", GroupsContent{edits("{prepend: [], append: [], delete: [r]}")}};
    ChainItem proxies{"p",
                      ProxiesContent{edits("{prepend: [{name: N}], append: [], delete: [D]}")}};
    ChainItem groups{
        "g", GroupsContent{edits("{prepend: [{name: F, type: select}], append: [], delete: []}")}};
    auto got = apply_seq_edits(std::move(config), wrong, proxies, groups);
    EXPECT_EQ(text(got), text(map(R"(
rules: [r]
proxies: [{name: N}]
proxy-groups: [{name: F, type: select}, {name: G, type: select, proxies: [N]}]
)")));
}

TEST(CollectProxyNames, NamesInOrderWithDuplicates) {
    auto v = enhance::testing::value("[{name: a}, b, {name: !t c}, {name: 1}, [x], {name: a}]");
    EXPECT_EQ(collect_proxy_names(*v.as_sequence()), (Keys{"a", "b", "c", "a"}));
}

}  // namespace
}  // namespace enhance
