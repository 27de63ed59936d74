#include "config/profiles_selection.hpp"

#include <gtest/gtest.h>

namespace {

using namespace config::profiles;
using dravlin::models::Proxy;
using dravlin::models::ProxyType;

Proxy group(std::string type, std::vector<std::string> all, std::optional<std::string> now,
            std::optional<bool> hidden = std::nullopt) {
    Proxy p;
    p.type = ProxyType::parse(type);
    if (!all.empty()) p.all = std::move(all);
    p.now = std::move(now);
    p.hidden = hidden;
    return p;
}

Proxies proxies(std::vector<std::pair<std::string, Proxy>> entries) {
    Proxies out;
    for (auto& [name, p] : entries) {
        p.name = name;
        out.proxies.insert_or_assign(name, p);
    }
    return out;
}

PrfSelected sel(std::optional<std::string> name, std::optional<std::string> now) {
    return {name, now};
}

TEST(SelectedNodesPlan, LastRecordOfAGroupWinsAndIncompleteRecordsAreDropped) {
    auto core = proxies({{"G", group("Selector", {"A", "B"}, "A")}});
    auto plan = build_selected_nodes_plan({sel("G", "A"), sel("G", "B")}, nullptr, core);
    EXPECT_EQ(plan.selected, (std::vector<PrfSelected>{sel("G", "B")}));
    EXPECT_EQ(plan.activations, (std::vector<Activation>{{"G", "B"}}));
    EXPECT_EQ(plan.repaired_count, 1u);

    plan = build_selected_nodes_plan(
        {sel(std::nullopt, "A"), sel("G", std::nullopt), sel("H", "x")}, nullptr, core);
    EXPECT_EQ(plan.selected, (std::vector<PrfSelected>{sel("H", "x")}));
    EXPECT_EQ(plan.repaired_count, 2u);
}

struct PlanCase {
    const char* what;
    std::vector<PrfSelected> remembered;
    Proxies current;
    std::optional<Proxies> previous;
    std::vector<PrfSelected> selected;
    std::vector<Activation> activations;
    std::size_t repaired;
};

TEST(SelectedNodesPlan, Cases) {
    const auto late = proxies({{"G", group("Selector", {"A"}, "A")}});
    const std::vector<PlanCase> cases = {
        {"first pass, node not listed yet: kept, nothing selected",
         {sel("G", "B")},
         late,
         std::nullopt,
         {sel("G", "B")},
         {},
         0},
        {"confirmation, node gone then and now: follows the group",
         {sel("G", "B")},
         late,
         proxies({{"G", group("Selector", {"A", "C"}, "A")}}),
         {sel("G", "A")},
         {},
         1},
        {"confirmation, node listed a second ago: kept",
         {sel("G", "B")},
         late,
         proxies({{"G", group("Selector", {"A", "B"}, "A")}}),
         {sel("G", "B")},
         {},
         0},
        {"confirmation, empty previous map: a missing group is dropped",
         {sel("G", "B")},
         proxies({}),
         proxies({}),
         {},
         {},
         1},
        {"relay follows the core",
         {sel("R", "X")},
         proxies({{"R", group("Relay", {"X", "Y"}, "Y")}}),
         std::nullopt,
         {sel("R", "Y")},
         {},
         1},
        {"unknown kind follows the core",
         {sel("R", "X")},
         proxies({{"R", group("Chain2", {"X", "Y"}, "Y")}}),
         std::nullopt,
         {sel("R", "Y")},
         {},
         1},
        {"already selected: no activation",
         {sel("G", "B")},
         proxies({{"G", group("URLTest", {"A", "B"}, "B")}}),
         std::nullopt,
         {sel("G", "B")},
         {},
         0},
        {"group without now: activation",
         {sel("G", "B")},
         proxies({{"G", group("Fallback", {"A", "B"}, std::nullopt)}}),
         std::nullopt,
         {sel("G", "B")},
         {{"G", "B"}},
         0},
        {"group without members: kept",
         {sel("G", "B")},
         proxies({{"G", group("Selector", {}, std::nullopt)}}),
         std::nullopt,
         {sel("G", "B")},
         {},
         0},
        {"missing group, first pass: kept",
         {sel("G", "B")},
         proxies({}),
         std::nullopt,
         {sel("G", "B")},
         {},
         0},
    };
    for (const auto& c : cases) {
        auto plan =
            build_selected_nodes_plan(c.remembered, c.previous ? &*c.previous : nullptr, c.current);
        EXPECT_EQ(plan.selected, c.selected) << c.what;
        EXPECT_EQ(plan.activations, c.activations) << c.what;
        EXPECT_EQ(plan.repaired_count, c.repaired) << c.what;
    }
}

TEST(SelectedNodesPlan, ConfirmationWithEmptyPreviousKeepsPresentGroupsLoading) {
    auto core = proxies({{"G", group("Selector", {"A"}, "A")}});
    Proxies empty;
    auto plan = build_selected_nodes_plan({sel("Gone", "x"), sel("G", "B")}, &empty, core);
    EXPECT_EQ(plan.selected, (std::vector<PrfSelected>{sel("G", "B")}));
    EXPECT_EQ(plan.repaired_count, 1u);
}

TEST(SelectedNodesPlan, ConfirmationCheck) {
    auto core = proxies({{"G", group("Selector", {"A"}, "A")}, {"R", group("Relay", {"X"}, "X")}});
    EXPECT_FALSE(needs_confirmation_pass({}, core));
    EXPECT_TRUE(needs_confirmation_pass({sel("G", "B")}, core));
    EXPECT_FALSE(
        needs_confirmation_pass({sel("G", "A"), sel("R", "X"), sel(std::nullopt, "Q")}, core));
    EXPECT_TRUE(needs_confirmation_pass({sel("Missing", "A")}, core));
    EXPECT_TRUE(needs_confirmation_pass({sel("G", "A")}, Proxies{}));
    EXPECT_FALSE(needs_confirmation_pass({sel("G", std::nullopt)}, Proxies{}));
}

TEST(SelectedNodesPlan, PendingSkipsOnlyTheSameNode) {
    AppliedSelections applied{{"G", "A"}, {"H", "X"}};
    auto pending = pending_activations({{"G", "A"}, {"H", "Y"}, {"K", "Z"}}, applied);
    EXPECT_EQ(pending, (std::vector<Activation>{{"H", "Y"}, {"K", "Z"}}));
}

TEST(SelectedNodesPlan, UnloadedGroups) {
    auto core = proxies({{"G", group("Selector", {"A", "B"}, "A")},
                         {"H", group("Selector", {"A"}, std::nullopt)},
                         {"K", group("Selector", {"C"}, "C")}});
    auto groups = unloaded_selection_groups(
        {sel("G", "B"), sel("H", "A"), sel("K", "C"), sel("M", "x"), sel("N", std::nullopt)}, core);
    EXPECT_EQ(groups, (std::vector<std::string>{"G", "H", "M"}));
    EXPECT_EQ(unloaded_selection_groups({sel("K", "C")}, Proxies{}),
              (std::vector<std::string>{"K"}));
}

TEST(GlobalTarget, Choices) {
    struct Case {
        const char* what;
        Proxies core;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        {"visible selectable group first",
         proxies({{"GLOBAL", group("Selector", {"DIRECT", "REJECT", "hidden", "auto"}, "REJECT")},
                  {"hidden", group("Selector", {"A"}, "A", true)},
                  {"auto", group("URLTest", {"A"}, "A")}}),
         "auto"},
        {"else the first plain member",
         proxies({{"GLOBAL", group("Selector", {"DIRECT", "node1", "REJECT"}, "DIRECT")},
                  {"node1", group("Shadowsocks", {}, std::nullopt)}}),
         "node1"},
        {"an unlisted member counts for the second choice",
         proxies({{"GLOBAL", group("Selector", {"DIRECT", "ghost"}, "DIRECT")}}), "ghost"},
        {"only built-ins", proxies({{"GLOBAL", group("Selector", {"DIRECT", "REJECT"}, "DIRECT")}}),
         std::nullopt},
        {"points elsewhere", proxies({{"GLOBAL", group("Selector", {"DIRECT", "n"}, "n")}}),
         std::nullopt},
        {"case matters", proxies({{"GLOBAL", group("Selector", {"DIRECT", "n"}, "direct")}}),
         std::nullopt},
        {"no GLOBAL", proxies({}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_global_target(c.core), c.target) << c.what;
}

TEST(SelectedNodesPlan, DebugTextNamesItsFields) {
    SelectedNodesPlan plan{{sel("G", "B")}, {{"G", "B"}}, 1};
    auto text = debug_text(plan);
    EXPECT_NE(text.find("SelectedNodesPlan"), std::string::npos);
    EXPECT_NE(text.find("selected: [PrfSelected { name: Some(\"G\"), now: Some(\"B\") }]"),
              std::string::npos);
    EXPECT_NE(text.find("activations: [(\"G\", \"B\")]"), std::string::npos);
    EXPECT_NE(text.find("repaired_count: 1"), std::string::npos);
}

}  // namespace
