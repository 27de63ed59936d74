// The tray menu as data: entries, order, checks and enabled states per mode, profiles and
// proxy-group submenus, accelerators and texts from the translation tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/yaml.hpp"
#include "core/tray_menu.hpp"
#include "i18n/i18n.hpp"

namespace {

using core::tray::Menu;
using core::tray::MenuInputs;
using core::tray::MenuItem;
using dravlin::models::Proxies;
using dravlin::models::Proxy;

// Ids of a level, "-" for a separator.
std::vector<std::string> ids(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.kind == MenuItem::Kind::Separator ? "-" : i.id);
    return out;
}

const MenuItem* find(const std::vector<MenuItem>& items, std::string_view id) {
    for (const auto& i : items) {
        if (i.id == id) return &i;
        if (auto* c = find(i.children, id)) return c;
    }
    return nullptr;
}

class TrayMenu : public ::testing::Test {
  protected:
    void SetUp() override { tarnwick_i18n::set_language("en"); }
    void TearDown() override { tarnwick_i18n::set_language(tarnwick_i18n::kDefaultLanguage); }

    Menu build(MenuInputs in, const Proxies* proxies = nullptr,
               const core::tray::GroupOrder* order = nullptr) {
        return core::tray::assemble_tray_menu(std::move(in), settings, proxies, order,
                                              core::tray::MenuTexts::load());
    }
    config::pelmar::IPelmar settings;
};

Proxy group(std::vector<std::string> all, std::string now, bool hidden = false) {
    Proxy p;
    p.all = std::move(all);
    p.now = std::move(now);
    p.hidden = hidden;
    return p;
}

Proxy node(std::uint16_t last_delay) {
    Proxy p;
    if (last_delay != 0) p.history = {{"t1", 5}, {"t2", last_delay}};
    return p;
}

// Three visible groups, GLOBAL and a hidden one, met in this order.
Proxies sample_proxies() {
    Proxies p;
    p.proxies.insert_or_assign("GLOBAL", group({"DIRECT", "Auto"}, "DIRECT"));
    p.proxies.insert_or_assign("Auto", group({"hk", "jp"}, "jp"));
    p.proxies.insert_or_assign("Hidden", group({"hk"}, "hk", true));
    p.proxies.insert_or_assign("My_Group", group({"hk", "node_1"}, "node_1"));
    p.proxies.insert_or_assign("Empty", group({}, ""));
    p.proxies.insert_or_assign("Streaming", group({"jp"}, "jp"));
    p.proxies.insert_or_assign("hk", node(42));
    p.proxies.insert_or_assign("jp", node(0));
    p.proxies.insert_or_assign("node_1", node(10000));
    return p;
}

TEST_F(TrayMenu, TopLevelOrderWithTheModesInTheirSubmenuOrInline) {
    const std::vector<std::string> tail = {"-",
                                           "tray_profiles",
                                           "-",
                                           "tray_system_proxy",
                                           "tray_tun_mode",
                                           "-",
                                           "tray_lightweight_mode",
                                           "tray_open_dir",
                                           "tray_more",
                                           "-",
                                           "tray_exit"};
    auto expect = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    Menu menu = build({});
    EXPECT_EQ(ids(menu), expect({"tray_dashboard", "-", "tray_outbound_modes"}));
    EXPECT_EQ(ids(find(menu, "tray_outbound_modes")->children),
              (std::vector<std::string>{"tray_rule_mode", "tray_global_mode", "tray_direct_mode"}));
    EXPECT_EQ(ids(find(menu, "tray_open_dir")->children),
              (std::vector<std::string>{"tray_conf_dir", "tray_core_dir", "tray_logs_dir",
                                        "tray_app_log", "tray_core_log"}));
    EXPECT_EQ(ids(find(menu, "tray_more")->children),
              (std::vector<std::string>{"tray_copy_env", "tray_close_all_connections",
                                        "tray_restart_ruruv", "tray_restart_app",
                                        "tray_pelmar_version"}));
    const MenuItem* version = find(menu, "tray_pelmar_version");
    EXPECT_EQ(version->label, "Pelmar Version 2.6.0");
    EXPECT_TRUE(version->enabled);

    settings.tray_inline_outbound_modes = true;
    EXPECT_EQ(ids(build({})), expect({"tray_dashboard", "-", "tray_rule_mode", "tray_global_mode",
                                      "tray_direct_mode"}));
}

TEST_F(TrayMenu, OnlyTheExactModeWordIsCheckedAndNamedInTheSubmenuLabel) {
    struct Case {
        std::string mode;
        const char* checked;  // nullptr: none
        const char* label;
    };
    const std::vector<Case> cases = {
        {"rule", "tray_rule_mode", "Outbound Modes (Rule)"},
        {"global", "tray_global_mode", "Outbound Modes (Global)"},
        {"direct", "tray_direct_mode", "Outbound Modes (Direct)"},
        {"Global", nullptr, "Outbound Modes (Rule)"},
        {"globa", nullptr, "Outbound Modes (Rule)"},
        {"", nullptr, "Outbound Modes (Rule)"},
    };
    for (const auto& c : cases) {
        Menu menu = build({.mode = c.mode});
        const MenuItem* sub = find(menu, "tray_outbound_modes");
        EXPECT_EQ(sub->label, c.label) << c.mode;
        for (const auto& m : sub->children) {
            EXPECT_EQ(m.kind, MenuItem::Kind::Check);
            EXPECT_EQ(m.checked, c.checked != nullptr && m.id == c.checked) << c.mode << m.id;
        }
    }
}

TEST_F(TrayMenu, SwitchesShowTheirStateAndTunIsGreyedWhenItCannotRun) {
    Menu menu = build({.system_proxy_enabled = true,
                       .tun_mode_enabled = true,
                       .tun_mode_available = false,
                       .lightweight_mode = true});
    EXPECT_TRUE(find(menu, "tray_system_proxy")->checked);
    const MenuItem* tun = find(menu, "tray_tun_mode");
    EXPECT_TRUE(tun->checked);
    EXPECT_FALSE(tun->enabled);
    EXPECT_TRUE(find(menu, "tray_lightweight_mode")->checked);
    for (const auto& i : menu) {
        if (i.id != "tray_tun_mode") {
            EXPECT_TRUE(i.enabled) << i.id;
        }
    }

    menu = build({.tun_mode_available = true});
    EXPECT_FALSE(find(menu, "tray_tun_mode")->checked);
    EXPECT_TRUE(find(menu, "tray_tun_mode")->enabled);
    EXPECT_FALSE(find(menu, "tray_system_proxy")->checked);
}

TEST_F(TrayMenu, ProfilesInListOrderWithTheCurrentOneChecked) {
    const Menu empty = build({});
    const MenuItem* none = find(empty, "tray_profiles");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->kind, MenuItem::Kind::Submenu);
    EXPECT_TRUE(none->children.empty());

    Menu menu = build({.profile_items = {{"a1", "Home", false}, {"b2", "Work", true}}});
    const auto& items = find(menu, "tray_profiles")->children;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (MenuItem{.kind = MenuItem::Kind::Check,
                                  .id = "profiles_a1",
                                  .label = "Home",
                                  .checked = false}));
    EXPECT_EQ(
        items[1],
        (MenuItem{
            .kind = MenuItem::Kind::Check, .id = "profiles_b2", .label = "Work", .checked = true}));
}

TEST_F(TrayMenu, ProxyGroupsFollowTheDisplayMode) {
    const Proxies proxies = sample_proxies();
    struct Case {
        std::optional<std::string> display;
        bool include;
        std::vector<std::string> between;  // between tray_profiles and the separator
    };
    const std::vector<std::string> groups = {"proxy_group_Auto", "proxy_group_My_Group",
                                             "proxy_group_Streaming"};
    const std::vector<Case> cases = {
        {std::nullopt, true, {"tray_proxies"}},
        {"default", true, {"tray_proxies"}},
        {"inline", true, groups},
        {"disable", true, {}},
        {"INLINE", true, {}},
        {"default", false, {}},
        {"inline", false, {}},
    };
    for (const auto& c : cases) {
        settings.tray_proxy_groups_display_mode = c.display;
        Menu menu = build({.include_proxy_groups = c.include}, &proxies);
        auto top = ids(menu);
        auto at = std::find(top.begin(), top.end(), "tray_profiles") + 1;
        auto end = std::find(at, top.end(), "-");
        EXPECT_EQ(std::vector<std::string>(at, end), c.between)
            << c.display.value_or("unset") << c.include;
        if (c.between == std::vector<std::string>{"tray_proxies"}) {
            EXPECT_EQ(ids(find(menu, "tray_proxies")->children), groups);
        }
    }
    // No groups at all: no empty "tray_proxies".
    settings.tray_proxy_groups_display_mode = "default";
    Proxies none;
    EXPECT_EQ(find(build({.include_proxy_groups = true}, &none), "tray_proxies"), nullptr);
    EXPECT_EQ(find(build({.include_proxy_groups = true}, nullptr), "tray_proxies"), nullptr);
}

TEST_F(TrayMenu, GroupSubmenusHoldTheMembersWithDelayAndSelection) {
    const Proxies proxies = sample_proxies();
    auto groups = core::tray::create_proxy_group_submenus("rule", &proxies, nullptr);
    ASSERT_EQ(ids(groups), (std::vector<std::string>{"proxy_group_Auto", "proxy_group_My_Group",
                                                     "proxy_group_Streaming"}));
    EXPECT_EQ(groups[0].label, "Auto");
    const auto& members = groups[1].children;
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].label, "hk   | 42ms");
    EXPECT_FALSE(members[0].checked);
    EXPECT_EQ(members[1].label, "node_1   | -ms") << "10000 is outside 1..9999";
    EXPECT_TRUE(members[1].checked);
    EXPECT_EQ(groups[0].children[1].label, "jp   | -ms") << "no history";

    // Global mode shows GLOBAL alone; DIRECT has no entry of its own but is a member.
    auto global = core::tray::create_proxy_group_submenus("global", &proxies, nullptr);
    ASSERT_EQ(ids(global), std::vector<std::string>{"proxy_group_GLOBAL"});
    EXPECT_EQ(global[0].children[0].label, "DIRECT   | -ms");
    EXPECT_TRUE(global[0].children[0].checked);

    // The runtime's order first, the rest as met.
    core::tray::GroupOrder order = {{"Streaming", 0}, {"My_Group", 5}};
    EXPECT_EQ(ids(core::tray::create_proxy_group_submenus("rule", &proxies, &order)),
              (std::vector<std::string>{"proxy_group_Streaming", "proxy_group_My_Group",
                                        "proxy_group_Auto"}));
}

TEST(TrayGroupOrder, CountsOnlyNamedMappingsAndKeepsTheLaterPosition) {
    auto yaml = [](const char* text) {
        auto v = base::yaml::parse(text);
        EXPECT_TRUE(v) << text;
        return std::optional<base::YamlMapping>(*v->as_mapping());
    };
    auto order = core::tray::group_order(
        yaml("proxy-groups:\n  - name: A\n  - 7\n  - {type: select}\n  - name: B\n  - name: A\n"));
    ASSERT_TRUE(order);
    EXPECT_EQ(*order, (core::tray::GroupOrder{{"A", 2}, {"B", 1}}));
    EXPECT_EQ(core::tray::group_order(yaml("proxy-groups: nope\n")), core::tray::GroupOrder{});
    EXPECT_EQ(core::tray::group_order(yaml("mode: rule\n")), core::tray::GroupOrder{});
    EXPECT_FALSE(core::tray::group_order(std::nullopt));
}

TEST(TrayNodeEntry, IdsSplitBackIntoTheirGroupAndNodeWhateverTheNames) {
    struct Case {
        std::string group, node, id;
    };
    const std::vector<Case> cases = {
        {"GroupA", "node_1", "proxy_GroupA_node_1"},
        {"My_Group", "hk", "proxy_My%5FGroup_hk"},
        {"A_B", "C", "proxy_A%5FB_C"},
        {"A", "B_C", "proxy_A_B_C"},
        {"50%_off", "x", "proxy_50%25%5Foff_x"},
        {"%5F", "_", "proxy_%255F__"},
        {"", "", "proxy__"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::tray::node_entry_id(c.group, c.node), c.id);
        auto back = core::tray::parse_node_entry(std::string_view(c.id).substr(6));
        ASSERT_TRUE(back) << c.id;
        EXPECT_EQ(*back, std::pair(c.group, c.node)) << c.id;
    }
    EXPECT_FALSE(core::tray::parse_node_entry("GroupA"));
}

TEST_F(TrayMenu, AcceleratorsComeFromTheHotkeys) {
    settings.hotkeys = std::vector<std::string>{"quit,Ctrl+Q",
                                                "ruruv_mode_global,Alt+G",
                                                "toggle_tun_mode,NumPad1",
                                                "toggle_system_proxy,cmd+P",
                                                "no comma",
                                                "ruruv_mode_global,Alt+H,extra",
                                                "open_or_close_dashboard,Ctrl+D"};
    Menu menu = build({});
    EXPECT_EQ(find(menu, "tray_exit")->accelerator, "Ctrl+Q");
    EXPECT_EQ(find(menu, "tray_global_mode")->accelerator, "Alt+H") << "the later entry wins";
    EXPECT_EQ(find(menu, "tray_dashboard")->accelerator, "Ctrl+D");
    EXPECT_FALSE(find(menu, "tray_tun_mode")->accelerator) << "NUMPAD in any case";
    EXPECT_FALSE(find(menu, "tray_system_proxy")->accelerator) << "CMD in any case";
    EXPECT_FALSE(find(menu, "tray_rule_mode")->accelerator);
    EXPECT_FALSE(find(menu, "tray_lightweight_mode")->accelerator);
}

TEST_F(TrayMenu, LabelsComeFromTheTranslationTablesOfTheCurrentLanguage) {
    Menu menu = build({});
    const std::vector<std::pair<const char*, const char*>> english = {
        {"tray_dashboard", "Dashboard"},
        {"tray_rule_mode", "Rule Mode"},
        {"tray_profiles", "Profiles"},
        {"tray_system_proxy", "System Proxy"},
        {"tray_tun_mode", "TUN Mode"},
        {"tray_lightweight_mode", "Lightweight Mode"},
        {"tray_open_dir", "Open Directory"},
        {"tray_logs_dir", "Log Directory"},
        {"tray_restart_ruruv", "Restart Ruruv Core"},
        {"tray_copy_env", "Copy Environment Variables"},
        {"tray_exit", "Exit"}};
    for (auto [id, text] : english) EXPECT_EQ(find(menu, id)->label, text) << id;

    tarnwick_i18n::add_text("test-lang", "tray.exit", "Beenden");
    tarnwick_i18n::add_text("test-lang", "tray.outboundModes", "Modi");
    tarnwick_i18n::add_text("test-lang", "tray.global", "Global!");
    tarnwick_i18n::set_language("test-lang");
    menu = build({.mode = "global"});
    EXPECT_EQ(find(menu, "tray_exit")->label, "Beenden");
    EXPECT_EQ(find(menu, "tray_outbound_modes")->label, "Modi (Global!)");
}

}  // namespace
