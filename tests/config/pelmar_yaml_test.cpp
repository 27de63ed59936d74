#include <functional>

#include <gtest/gtest.h>

#include "config/pelmar_yaml.hpp"
#include "pelmar_fixture.hpp"
#include "support/pelmar_print.hpp"

namespace {

using config::pelmar::IPelmar;
using config::pelmar::IPelmarTestItem;
using config::pelmar::IPelmarTheme;
using config::pelmar::JsonValue;

IPelmar read_ok(const std::string& yaml) {
    auto r = config::pelmar::deserialize_yaml(yaml);
    EXPECT_TRUE(r) << yaml << "\n-> " << r.error().message();
    return r ? *r : IPelmar{};
}

TEST(PelmarYamlWrite, EmptyRecordWritesTheAlwaysPresentKeysAsNull) {
    auto text = config::pelmar::serialize_yaml(IPelmar{});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "app_log_level: null\n"
              "app_log_max_size: null\n"
              "app_log_max_count: null\n"
              "language: null\n"
              "theme_mode: null\n"
              "tray_event: null\n"
              "env_type: null\n"
              "start_page: null\n"
              "startup_script: null\n"
              "traffic_graph: null\n"
              "enable_memory_usage: null\n"
              "pause_render_traffic_stats_on_blur: null\n"
              "collapse_navbar: null\n"
              "zuzudodu_tray_icon: null\n"
              "tun_tray_icon: null\n"
              "enable_tun_mode: null\n"
              "enable_auto_launch: null\n"
              "enable_silent_start: null\n"
              "enable_system_proxy: null\n"
              "enable_proxy_guard: null\n"
              "enable_bypass_check: null\n"
              "enable_dns_settings: null\n"
              "use_default_bypass: null\n"
              "system_proxy_bypass: null\n"
              "proxy_guard_duration: null\n"
              "proxy_auto_config: null\n"
              "pac_file_content: null\n"
              "proxy_host: null\n"
              "theme_setting: null\n"
              "web_ui_list: null\n"
              "enable_global_hotkey: null\n"
              "home_cards: null\n"
              "auto_close_connection: null\n"
              "auto_check_update: null\n"
              "default_latency_test: null\n"
              "default_latency_timeout: null\n"
              "enable_auto_delay_detection: null\n"
              "auto_delay_detection_interval_minutes: null\n"
              "enable_builtin_enhanced: null\n"
              "proxy_layout_column: null\n"
              "test_list: null\n"
              "auto_log_clean: null\n"
              "enable_auto_backup_schedule: null\n"
              "auto_backup_interval_hours: null\n"
              "auto_backup_on_change: null\n"
              "pelmar_mixed_port: null\n"
              "pelmar_socks_port: null\n"
              "pelmar_socks_enabled: null\n"
              "pelmar_port: null\n"
              "pelmar_http_enabled: null\n"
              "tray_inline_outbound_modes: null\n"
              "enable_auto_light_weight_mode: null\n"
              "auto_light_weight_minutes: null\n"
              "enable_hover_jump_navigator: null\n"
              "hover_jump_navigator_delay: null\n"
              "enable_external_controller: null\n");
}

// Every field present, the omitted-when-absent ones among them: each key at its place.
TEST(PelmarYamlWrite, FullRecordWritesEveryKeyInOrder) {
    auto text = config::pelmar::serialize_yaml(config_test::every_field_present());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "app_log_level: info\n"
              "app_log_max_size: 128\n"
              "app_log_max_count: 8\n"
              "language: en\n"
              "theme_mode: dark\n"
              "tray_event: tray_menu\n"
              "env_type: bash\n"
              "start_page: /proxies\n"
              "startup_script: /opt/start.sh\n"
              "traffic_graph: true\n"
              "enable_memory_usage: false\n"
              "enable_group_icon: true\n"
              "pause_render_traffic_stats_on_blur: true\n"
              "common_tray_icon: false\n"
              "menu_icon: monochrome\n"
              "menu_order:\n"
              "- home\n"
              "- proxies\n"
              "proxy_group_tools_position: top\n"
              "notice_position: top-right\n"
              "collapse_navbar: false\n"
              "zuzudodu_tray_icon: true\n"
              "tun_tray_icon: false\n"
              "enable_tun_mode: true\n"
              "enable_auto_launch: false\n"
              "enable_silent_start: true\n"
              "enable_system_proxy: false\n"
              "enable_proxy_guard: true\n"
              "enable_bypass_check: false\n"
              "enable_dns_settings: true\n"
              "profile_dns_settings:\n"
              "  L1:\n"
              "    enabled: true\n"
              "    confirmation: fp\n"
              "use_default_bypass: false\n"
              "system_proxy_bypass: localhost\n"
              "proxy_guard_duration: 30\n"
              "proxy_auto_config: true\n"
              "pac_file_content: DIRECT\n"
              "proxy_host: 127.0.0.1\n"
              "theme_setting:\n"
              "  primary_color: null\n"
              "  secondary_color: null\n"
              "  primary_text: null\n"
              "  secondary_text: null\n"
              "  info_color: null\n"
              "  error_color: null\n"
              "  warning_color: null\n"
              "  success_color: null\n"
              "  font_family: Inter\n"
              "  css_injection: null\n"
              "web_ui_list:\n"
              "- dashboard\n"
              "ruruv_core: pelmar-mihomo-alpha\n"
              "hotkeys:\n"
              "- quit,Q\n"
              "enable_global_hotkey: false\n"
              "home_cards:\n"
              "  a: true\n"
              "auto_close_connection: true\n"
              "auto_check_update: false\n"
              "default_latency_test: example.com\n"
              "default_latency_timeout: 10000\n"
              "enable_auto_delay_detection: true\n"
              "auto_delay_detection_interval_minutes: 5\n"
              "enable_builtin_enhanced: false\n"
              "proxy_layout_column: 3\n"
              "test_list:\n"
              "- uid: t1\n"
              "  name: Search\n"
              "  icon: null\n"
              "  url: example.org\n"
              "auto_log_clean: 2\n"
              "enable_auto_backup_schedule: true\n"
              "auto_backup_interval_hours: 24\n"
              "auto_backup_on_change: false\n"
              "pelmar_mixed_port: 7897\n"
              "pelmar_socks_port: 7898\n"
              "pelmar_socks_enabled: true\n"
              "pelmar_port: 7899\n"
              "pelmar_http_enabled: false\n"
              "webdav_url: dav.example.net\n"
              "webdav_username: user\n"
              "webdav_password: secret\n"
              "tray_proxy_groups_display_mode: inline\n"
              "tray_inline_outbound_modes: true\n"
              "enable_auto_light_weight_mode: false\n"
              "auto_light_weight_minutes: 10\n"
              "enable_hover_jump_navigator: true\n"
              "hover_jump_navigator_delay: 100\n"
              "enable_external_controller: false\n");
    auto back = config::pelmar::deserialize_yaml(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, config_test::every_field_present());
}

TEST(PelmarYamlWrite, ValueForms) {
    IPelmar p;
    p.proxy_host = "true";
    p.system_proxy_bypass = "";
    p.language = "0123";
    p.default_latency_timeout = -1;
    p.app_log_max_size = UINT64_MAX;
    p.pelmar_port = 0;
    p.pac_file_content = "line one\nline two\n";
    p.theme_setting = IPelmarTheme{};
    p.profile_dns_settings["b"] = {true, "fp"};
    p.profile_dns_settings["a"] = {false, std::nullopt};
    auto text = config::pelmar::serialize_yaml(p);
    ASSERT_TRUE(text);
    const std::string& t = *text;
    EXPECT_NE(t.find("\nproxy_host: 'true'\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\nsystem_proxy_bypass: ''\n"), std::string::npos);
    EXPECT_NE(t.find("\nlanguage: '0123'\n"), std::string::npos);
    EXPECT_NE(t.find("\ndefault_latency_timeout: -1\n"), std::string::npos);
    EXPECT_NE(t.find("\napp_log_max_size: 18446744073709551615\n"), std::string::npos);
    EXPECT_NE(t.find("\npelmar_port: 0\n"), std::string::npos);
    EXPECT_NE(t.find("\npac_file_content: |\n  line one\n  line two\n"), std::string::npos);
    EXPECT_NE(t.find("\ntheme_setting:\n  primary_color: null\n"), std::string::npos);
    EXPECT_NE(t.find("  css_injection: null\n"), std::string::npos);
    EXPECT_NE(t.find("\nprofile_dns_settings:\n  a:\n    enabled: false\n  b:\n    enabled: true\n"
                     "    confirmation: fp\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(config::pelmar::serialize_yaml(p), text) << "writing is deterministic";
}

// Every text must come back byte for byte, wherever it sits in the record.
TEST(PelmarYamlWrite, TextsRoundTripExactly) {
    const std::vector<std::string> texts = {
        "",
        "true",
        "False",
        "null",
        "~",
        "8080",
        "0123",
        "1.5",
        "1e3",
        ".inf",
        "0x1F",
        "yes",
        "#00ff00",
        "00ff00",
        "a: b",
        "a #b",
        "- dash",
        "? q",
        "'single'",
        "\"double\"",
        " lead",
        "trail ",
        "tab\there",
        "back\\slash",
        "multi\nline",
        "ends\n",
        "two\n\n",
        "\nleading newline",
        "  indented\nsecond",
        "blank\n  \nline",
        "ctl\x01x",
        "cr\r\nlf",
        "unicode ✓ 中文",
        "[flow]",
        "{map}",
        "a,b",
        "*star",
        "&amp",
        "!bang",
        "%pct",
        "@at",
        "`tick",
        "|pipe",
        ">gt",
        "---",
        "...",
        "key:",
        "\xe2\x80\xa8sep",
    };
    for (const auto& s : texts) {
        IPelmar p;
        p.proxy_host = s;
        p.menu_order = std::vector<std::string>{s, s};
        p.theme_setting = IPelmarTheme{};
        p.theme_setting->css_injection = s;
        p.test_list =
            std::vector<IPelmarTestItem>{IPelmarTestItem{s, std::nullopt, s, std::nullopt}};
        p.profile_dns_settings[s] = {true, s};
        p.home_cards = JsonValue::object();
        (*p.home_cards)[s] = s;
        auto text = config::pelmar::serialize_yaml(p);
        ASSERT_TRUE(text) << s;
        auto back = config::pelmar::deserialize_yaml(*text);
        ASSERT_TRUE(back) << "text " << testing::PrintToString(s) << "\n"
                          << *text << "\n"
                          << back.error().message();
        EXPECT_EQ(*back, p) << testing::PrintToString(s) << "\n" << *text;
    }
}

TEST(PelmarYamlWrite, FullRecordRoundTrips) {
    IPelmar p = config::pelmar::template_(std::nullopt);
    p.app_log_level = "debug";
    p.menu_order = std::vector<std::string>{};
    p.hotkeys = std::vector<std::string>{"open_or_close_dashboard,CmdOrControl+Shift+D"};
    p.default_latency_timeout = -32768;
    p.auto_log_clean = INT32_MIN;
    p.proxy_layout_column = 255;
    p.test_list = std::vector<IPelmarTestItem>{{}, {"u1", "Name", "<svg/>", "https://x.test"}};
    p.home_cards = config::pelmar::sort_members(
        JsonValue::parse(R"({"z":[1,-2,2.5,1e300,"s",null,true,{}],"a":{"y":[],"b":"true"}})"));
    p.enable_tun_mode = false;
    auto text = config::pelmar::serialize_yaml(p);
    ASSERT_TRUE(text);
    auto back = config::pelmar::deserialize_yaml(*text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
    EXPECT_EQ(*back, p) << *text;
    EXPECT_EQ(back->home_cards->begin().key(), "a") << "object members come back sorted";
}

struct Reading {
    const char* name;
    std::string yaml;
    std::function<void(const IPelmar&)> check;
};

TEST(PelmarYamlRead, AcceptedDocuments) {
    const std::vector<Reading> cases = {
        {"empty file", "", [](const IPelmar& p) { EXPECT_EQ(p, IPelmar{}); }},
        {"comments only", "# Tarnwick Config\n\n# x\n",
         [](const IPelmar& p) { EXPECT_EQ(p, IPelmar{}); }},
        {"empty flow map", "{}", [](const IPelmar& p) { EXPECT_EQ(p, IPelmar{}); }},
        {"bare document marker", "---\n", [](const IPelmar& p) { EXPECT_EQ(p, IPelmar{}); }},
        {"unknown keys of any shape",
         "foo: 1\nLanguage: x\n' language': y\n<<: {language: z}\nbar: [1, {a: b}]\n",
         [](const IPelmar& p) { EXPECT_EQ(p, IPelmar{}); }},
        {"quoted key matches", "'language': en",
         [](const IPelmar& p) { EXPECT_EQ(p.language, "en"); }},
        {"port limits and number forms",
         "pelmar_mixed_port: 65535\npelmar_socks_port: +7897\npelmar_port: "
         "0x50\nproxy_layout_column: 0b101\n"
         "auto_backup_interval_hours: 0o17\napp_log_max_size: "
         "18446744073709551615\nauto_light_weight_minutes: 0\n",
         [](const IPelmar& p) {
             EXPECT_EQ(p.pelmar_mixed_port, 65535);
             EXPECT_EQ(p.pelmar_socks_port, 7897);
             EXPECT_EQ(p.pelmar_port, 80);
             EXPECT_EQ(p.proxy_layout_column, 5);
             EXPECT_EQ(p.auto_backup_interval_hours, 15u);
             EXPECT_EQ(p.app_log_max_size, UINT64_MAX);
             EXPECT_EQ(p.auto_light_weight_minutes, 0u);
         }},
        {"signed limits", "default_latency_timeout: -32768\nauto_log_clean: -0x10\n",
         [](const IPelmar& p) {
             EXPECT_EQ(p.default_latency_timeout, -32768);
             EXPECT_EQ(p.auto_log_clean, -16);
         }},
        {"flag words",
         "enable_tun_mode: True\ntraffic_graph: FALSE\ncollapse_navbar: !!bool true\n",
         [](const IPelmar& p) {
             EXPECT_EQ(p.enable_tun_mode, true);
             EXPECT_EQ(p.traffic_graph, false);
             EXPECT_EQ(p.collapse_navbar, true);
         }},
        {"texts as written and null forms",
         "language: 123\ntheme_mode: 'null'\nenv_type:\nstart_page: ~\ntray_event: "
         "NULL\nproxy_host: !!null Null\n"
         "startup_script: 1.50\nmenu_icon: ''\n",
         [](const IPelmar& p) {
             EXPECT_EQ(p.language, "123");
             EXPECT_EQ(p.theme_mode, "null");
             EXPECT_FALSE(p.env_type);
             EXPECT_FALSE(p.start_page);
             EXPECT_FALSE(p.tray_event);
             EXPECT_FALSE(p.proxy_host);
             EXPECT_EQ(p.startup_script, "1.50");
             EXPECT_EQ(p.menu_icon, "");
         }},
        {"text lists", "menu_order: [~, '', 1]\nweb_ui_list: ~\nhotkeys: []\n",
         [](const IPelmar& p) {
             EXPECT_EQ(p.menu_order, (std::vector<std::string>{"~", "", "1"}));
             EXPECT_FALSE(p.web_ui_list);
             EXPECT_EQ(p.hotkeys, std::vector<std::string>{});
         }},
        {"dns map: empty value, later entry wins, foreign keys skipped", "profile_dns_settings:\n",
         [](const IPelmar& p) { EXPECT_TRUE(p.profile_dns_settings.empty()); }},
        {"dns map entries",
         "profile_dns_settings:\n  R1: {enabled: true, x: [1]}\n  L1: {enabled: false, "
         "confirmation: ab}\n"
         "  R1: {enabled: false}\n",
         [](const IPelmar& p) {
             ASSERT_EQ(p.profile_dns_settings.size(), 2u);
             EXPECT_EQ(p.profile_dns_settings.at("R1").enabled, false);
             EXPECT_EQ(p.profile_dns_settings.at("L1").confirmation, "ab");
             EXPECT_EQ(p.profile_dns_settings.begin()->first, "L1");
         }},
        {"test list with an empty item", "test_list:\n-\n- {uid: a, Name: skipped, url: 5}\n",
         [](const IPelmar& p) {
             ASSERT_TRUE(p.test_list);
             ASSERT_EQ(p.test_list->size(), 2u);
             EXPECT_EQ((*p.test_list)[0], IPelmarTestItem{});
             EXPECT_EQ((*p.test_list)[1].uid, "a");
             EXPECT_FALSE((*p.test_list)[1].name);
             EXPECT_EQ((*p.test_list)[1].url, "5");
         }},
        {"empty test list and absent theme", "test_list: []\ntheme_setting: ~\n",
         [](const IPelmar& p) {
             EXPECT_EQ(p.test_list, std::vector<IPelmarTestItem>{});
             EXPECT_FALSE(p.theme_setting);
         }},
        {"empty theme mapping", "theme_setting: {}\n",
         [](const IPelmar& p) { EXPECT_EQ(p.theme_setting, IPelmarTheme{}); }},
        {"colour after an unquoted number sign is a comment",
         "theme_setting:\n  primary_color: #fff\n",
         [](const IPelmar& p) { EXPECT_FALSE(p.theme_setting->primary_color); }},
        {"theme by alias", "x: &t {primary_color: red}\ntheme_setting: *t\n",
         [](const IPelmar& p) { EXPECT_EQ(p.theme_setting->primary_color, "red"); }},
        {"home cards sorted and typed", "home_cards: {b: 1, a: [true, 1.5, x, '2', ~]}\n",
         [](const IPelmar& p) {
             ASSERT_TRUE(p.home_cards);
             EXPECT_EQ(p.home_cards->dump(), R"({"a":[true,1.5,"x","2",null],"b":1})");
         }},
        {"home cards null form is absent", "home_cards: ~\n",
         [](const IPelmar& p) { EXPECT_FALSE(p.home_cards); }},
        {"127 nested levels under the root",
         "home_cards: " + std::string(127, '[') + std::string(127, ']') + "\n",
         [](const IPelmar& p) { EXPECT_TRUE(p.home_cards); }},
        {"deep value under an unknown key is skipped",
         "deep: " + std::string(300, '[') + std::string(300, ']') + "\nlanguage: en\n",
         [](const IPelmar& p) { EXPECT_EQ(p.language, "en"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(read_ok(c.yaml));
    }
}

TEST(PelmarYamlRead, RefusedDocuments) {
    struct Refusal {
        std::string yaml;
        std::string message;  // part of the error text
    };
    const std::vector<Refusal> cases = {
        {"~", "invalid type: unit value, expected struct IPelmar"},
        {"null", "expected struct IPelmar"},
        {"- a\n", "invalid type: sequence, expected struct IPelmar"},
        {"just text", "expected struct IPelmar"},
        {"''", "expected struct IPelmar"},
        {"language: a\nlanguage: a\n", "duplicate field `language`"},
        {"language:\nlanguage: b\n", "duplicate field `language`"},
        {"pelmar_mixed_port: 65536", "invalid value: integer `65536`, expected u16"},
        {"pelmar_mixed_port: 70000", "expected u16"},
        {"pelmar_mixed_port: '7897'", "invalid type: string \"7897\", expected u16"},
        {"pelmar_mixed_port: 07897", "invalid type"},
        {"pelmar_mixed_port: -1", "invalid type"},
        {"pelmar_mixed_port: 1.0", "invalid type"},
        {"pelmar_mixed_port: 0x+5", "invalid type"},
        {"default_latency_timeout: -40000", "invalid value: integer `-40000`, expected i16"},
        {"auto_log_clean: 2147483648", "expected i32"},
        {"proxy_layout_column: 256", "invalid value: integer `256`, expected u8"},
        {"app_log_max_size: 18446744073709551616", "invalid type"},
        {"app_log_max_count: -1", "expected usize"},
        {"enable_tun_mode: yes", "expected a boolean"},
        {"enable_tun_mode: 1", "invalid type: integer `1`, expected a boolean"},
        {"enable_tun_mode: 'true'", "expected a boolean"},
        {"language: [a]", "invalid type: sequence, expected a string"},
        {"language: !!null x", "invalid value: string \"x\", expected null"},
        {"menu_order: a", "expected a sequence"},
        {"menu_order: [[a]]", "expected a string"},
        {"profile_dns_settings: ~", "expected a map"},
        {"profile_dns_settings: [a]", "expected a map"},
        {"profile_dns_settings: {L1: {confirmation: x}}", "missing field `enabled`"},
        {"profile_dns_settings:\n  L1:\n", "missing field `enabled`"},
        {"profile_dns_settings: {L1: [true]}", "expected struct ProfileDnsSettings"},
        {"profile_dns_settings: {L1: {enabled: yes}}", "expected a boolean"},
        {"test_list: [~]", "expected struct IPelmarTestItem"},
        {"test_list: ['']", "expected struct IPelmarTestItem"},
        {"test_list: {}", "invalid type: map, expected a sequence"},
        {"theme_setting: [a]", "expected struct IPelmarTheme"},
        {"theme_setting: {primary_color: a, primary_color: b}", "duplicate field `primary_color`"},
        {"theme_setting: {primary_color: {a: b}}",
         "theme_setting.primary_color: invalid type: map"},
        {"home_cards: " + std::string(128, '[') + std::string(128, ']'),
         "recursion limit exceeded"},
        // Skipping does not spend the budget, but 200 KB of nesting ends in the reader.
        {"deep: " + std::string(200000, '['), "recursion limit exceeded: more than 1024"},
        {"home_cards: {[a]: 1}", "expected a string"},
        {"language: [a\n", "line"},
        {"language: a\n---\nlanguage: b\n", "more than one document"},
    };
    for (const auto& c : cases) {
        auto r = config::pelmar::deserialize_yaml(c.yaml);
        ASSERT_FALSE(r) << c.yaml;
        EXPECT_NE(r.error().message().find(c.message), std::string::npos)
            << c.yaml << "\n-> " << r.error().message();
    }
}

TEST(PelmarYamlRead, ErrorsNameThePathAndPosition) {
    auto r = config::pelmar::deserialize_yaml("language: en\ntest_list:\n- uid: a\n- uid: [x]\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "test_list[1].uid: invalid type: sequence, expected a string at line 4 column 8");
}

TEST(PelmarYamlRead, AliasExpansionIsBounded) {
    std::string yaml = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    std::string prev = "a";
    for (char level = 'b'; level <= 'h'; ++level) {
        yaml += std::string(1, level) + ": &" + level + " [";
        for (int i = 0; i < 10; ++i) yaml += (i ? ", *" : "*") + prev;
        yaml += "]\n";
        prev = std::string(1, level);
    }
    auto skipped = config::pelmar::deserialize_yaml(yaml);
    EXPECT_TRUE(skipped) << "aliases under unknown keys are never expanded";
    auto r = config::pelmar::deserialize_yaml(yaml + "home_cards: *h\n");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("repetition limit exceeded"), std::string::npos);
}

}  // namespace
