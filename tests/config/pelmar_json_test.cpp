#include <functional>

#include <gtest/gtest.h>

#include "config/pelmar_json.hpp"
#include "pelmar_fixture.hpp"
#include "support/pelmar_print.hpp"

namespace {

using config::pelmar::IPelmar;
using config::pelmar::IPelmarTestItem;
using config::pelmar::IPelmarTheme;
using config::pelmar::JsonValue;

JsonValue json(const char* text) {
    return JsonValue::parse(text);
}

// What the command reports for a refused payload.
std::string refusal(const JsonValue& payload) {
    auto r = config::pelmar::deserialize_patch(payload);
    if (r) return "<accepted>";
    return "invalid args `payload` for command `patch_pelmar_config`: " + r.error().message();
}

TEST(PelmarPatchJson, AcceptedPayloads) {
    struct Case {
        const char* payload;
        std::function<void(const IPelmar&)> check;
    };
    const std::vector<Case> cases = {
        {"{}", [](const IPelmar& p) { EXPECT_EQ(p, IPelmar{}); }},
        {"[]", [](const IPelmar& p) { EXPECT_EQ(p, IPelmar{}); }},
        {R"({"Language":{"x":[1]}," language":5,"nope":null})",
         [](const IPelmar& p) { EXPECT_EQ(p, IPelmar{}); }},
        {R"({"enable_tun_mode":null,"home_cards":null,"theme_setting":null,"test_list":null})",
         [](const IPelmar& p) { EXPECT_EQ(p, IPelmar{}); }},
        {R"({"enable_tun_mode":false,"menu_order":[],"proxy_host":"","webdav_password":""})",
         [](const IPelmar& p) {
             EXPECT_EQ(p.enable_tun_mode, false);
             EXPECT_EQ(p.menu_order, std::vector<std::string>{});
             EXPECT_EQ(p.proxy_host, "");
             EXPECT_EQ(p.webdav_password, "");
         }},
        {R"({"pelmar_mixed_port":0,"pelmar_port":65535,"proxy_layout_column":255,
             "default_latency_timeout":-32768,"auto_log_clean":-1,"app_log_max_size":18446744073709551615})",
         [](const IPelmar& p) {
             EXPECT_EQ(p.pelmar_mixed_port, 0);
             EXPECT_EQ(p.pelmar_port, 65535);
             EXPECT_EQ(p.proxy_layout_column, 255);
             EXPECT_EQ(p.default_latency_timeout, -32768);
             EXPECT_EQ(p.auto_log_clean, -1);
             EXPECT_EQ(p.app_log_max_size, UINT64_MAX);
         }},
        {R"({"theme_setting":{"primary_color":"#fff","extra":{"a":1}}})",
         [](const IPelmar& p) {
             IPelmarTheme t;
             t.primary_color = "#fff";
             EXPECT_EQ(p.theme_setting, t);
         }},
        {R"({"theme_setting":[]})",
         [](const IPelmar& p) { EXPECT_EQ(p.theme_setting, IPelmarTheme{}); }},
        {R"({"test_list":[["only uid"],{"url":"u","icon":null,"zzz":5},["a","b"]]})",
         [](const IPelmar& p) {
             ASSERT_TRUE(p.test_list);
             ASSERT_EQ(p.test_list->size(), 3u);
             EXPECT_EQ((*p.test_list)[0], (IPelmarTestItem{"only uid", {}, {}, {}}));
             EXPECT_EQ((*p.test_list)[1], (IPelmarTestItem{{}, {}, {}, "u"}));
             EXPECT_EQ((*p.test_list)[2], (IPelmarTestItem{"a", "b", {}, {}}));
         }},
        {R"({"home_cards":{"z":1,"a":{"d":0,"c":[{"y":1,"x":2}]}}})",
         [](const IPelmar& p) {
             EXPECT_EQ(p.home_cards->dump(), R"({"a":{"c":[{"x":2,"y":1}],"d":0},"z":1})");
         }},
        {R"({"home_cards":0})", [](const IPelmar& p) { EXPECT_EQ(p.home_cards, JsonValue(0)); }},
        {R"({"profile_dns_settings":{}})",
         [](const IPelmar& p) { EXPECT_TRUE(p.profile_dns_settings.empty()); }},
        {R"({"profile_dns_settings":{"R1":[true],"L1":{"enabled":false,"confirmation":null}}})",
         [](const IPelmar& p) {
             ASSERT_EQ(p.profile_dns_settings.size(), 2u);
             EXPECT_EQ(p.profile_dns_settings.at("R1"),
                       (config::dns::ProfileDnsSettings{true, {}}));
             EXPECT_EQ(p.profile_dns_settings.at("L1"),
                       (config::dns::ProfileDnsSettings{false, {}}));
         }},
        {R"(["debug"])",
         [](const IPelmar& p) {
             IPelmar e;
             e.app_log_level = "debug";
             EXPECT_EQ(p, e);
         }},
        {R"({"ruruv_core":"pelmar-mihomo-alpha"})",
         [](const IPelmar& p) { EXPECT_EQ(p.ruruv_core, "pelmar-mihomo-alpha"); }},
        {R"({"webdav_password":"AAAAAAAAAAAAAAAA"})",
         [](const IPelmar& p) {
             EXPECT_EQ(p.webdav_password, "AAAAAAAAAAAAAAAA") << "never decrypted";
         }},
    };
    for (const auto& c : cases) {
        auto r = config::pelmar::deserialize_patch(json(c.payload));
        ASSERT_TRUE(r) << c.payload << "\n-> " << r.error().message();
        SCOPED_TRACE(c.payload);
        c.check(*r);
    }
}

TEST(PelmarPatchJson, RefusedPayloads) {
    const std::string prefix = "invalid args `payload` for command `patch_pelmar_config`: ";
    struct Case {
        JsonValue payload;
        std::string message;
    };
    JsonValue seventy = JsonValue::array();
    for (int i = 0; i < 70; ++i) seventy.push_back(nullptr);
    seventy[28] = JsonValue::object();  // the DNS map refuses null, even by position
    const std::vector<Case> cases = {
        {json("null"), "invalid type: null, expected struct IPelmar"},
        {json(R"("text")"), "invalid type: string \"text\", expected struct IPelmar"},
        {json("5"), "invalid type: integer `5`, expected struct IPelmar"},
        {[] {
             JsonValue a = JsonValue::array();
             for (int i = 0; i < 29; ++i) a.push_back(nullptr);
             return a;
         }(),
         "invalid type: null, expected a map"},
        {seventy, "invalid length 70, expected fewer elements in array"},
        {json(R"({"pelmar_mixed_port":70000})"), "invalid value: integer `70000`, expected u16"},
        {json(R"({"pelmar_mixed_port":65536})"), "invalid value: integer `65536`, expected u16"},
        {json(R"({"pelmar_mixed_port":-1})"), "invalid value: integer `-1`, expected u16"},
        {json(R"({"pelmar_mixed_port":80.5})"),
         "invalid type: floating point `80.5`, expected u16"},
        {json(R"({"pelmar_mixed_port":7897.0})"),
         "invalid type: floating point `7897.0`, expected u16"},
        {json(R"({"pelmar_mixed_port":"7897"})"), "invalid type: string \"7897\", expected u16"},
        {json(R"({"proxy_layout_column":256})"), "invalid value: integer `256`, expected u8"},
        {json(R"({"default_latency_timeout":40000})"),
         "invalid value: integer `40000`, expected i16"},
        {json(R"({"default_latency_timeout":32768})"),
         "invalid value: integer `32768`, expected i16"},
        {json(R"({"auto_log_clean":2147483648})"),
         "invalid value: integer `2147483648`, expected i32"},
        {json(R"({"app_log_max_size":-1})"), "invalid value: integer `-1`, expected u64"},
        {json(R"({"app_log_max_size":128.0})"),
         "invalid type: floating point `128.0`, expected u64"},
        {json(R"({"app_log_max_count":"8"})"), "invalid type: string \"8\", expected usize"},
        {json(R"({"enable_system_proxy":"true"})"),
         "invalid type: string \"true\", expected a boolean"},
        {json(R"({"enable_tun_mode":1})"), "invalid type: integer `1`, expected a boolean"},
        {json(R"({"language":5})"), "invalid type: integer `5`, expected a string"},
        {json(R"({"hotkeys":["a",1]})"), "invalid type: integer `1`, expected a string"},
        {json(R"({"hotkeys":[null]})"), "invalid type: null, expected a string"},
        {json(R"({"hotkeys":"a"})"), "invalid type: string \"a\", expected a sequence"},
        {json(R"({"test_list":{}})"), "invalid type: map, expected a sequence"},
        {json(R"({"test_list":[5]})"),
         "invalid type: integer `5`, expected struct IPelmarTestItem"},
        {json(R"({"test_list":[null]})"), "invalid type: null, expected struct IPelmarTestItem"},
        {json(R"({"test_list":[[1,2,3,4,5]]})"), "invalid type: integer `1`, expected a string"},
        {json(R"({"test_list":[["a","b","c","d","e"]]})"),
         "invalid length 5, expected fewer elements in array"},
        {json(R"({"test_list":[{"url":5}]})"), "invalid type: integer `5`, expected a string"},
        {json(R"({"theme_setting":true})"),
         "invalid type: boolean `true`, expected struct IPelmarTheme"},
        {json(R"({"theme_setting":{"primary_color":1}})"),
         "invalid type: integer `1`, expected a string"},
        {json(R"({"theme_setting":["","","","","","","","","","",""]})"),
         "invalid length 11, expected fewer elements in array"},
        {json(R"({"profile_dns_settings":null})"), "invalid type: null, expected a map"},
        {json(R"({"profile_dns_settings":{"L1":{}}})"), "missing field `enabled`"},
        {json(R"({"profile_dns_settings":{"L1":[]}})"),
         "invalid length 0, expected struct ProfileDnsSettings with 2 elements"},
        {json(R"({"profile_dns_settings":{"L1":[true,null,1]}})"),
         "invalid length 3, expected fewer elements in array"},
        {json(R"({"profile_dns_settings":{"L1":{"enabled":"true"}}})"),
         "invalid type: string \"true\", expected a boolean"},
        {json(R"({"profile_dns_settings":{"L1":5}})"),
         "invalid type: integer `5`, expected struct ProfileDnsSettings"},
        // The first bad value in byte order of the keys is the one reported.
        {json(R"({"pelmar_port":"x","app_log_level":5})"),
         "invalid type: integer `5`, expected a string"},
        {json(R"({"ruruv_core":"../../bin/sh"})"),
         "invalid value: string \"../../bin/sh\", expected pelmar-mihomo or pelmar-mihomo-alpha"},
        {json(R"({"ruruv_core":" pelmar-mihomo"})"),
         "invalid value: string \" pelmar-mihomo\", expected pelmar-mihomo or pelmar-mihomo-alpha"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.payload), prefix + c.message) << c.payload.dump();
}

TEST(PelmarPatchJson, RefusedPayloadChangesNothing) {
    IPelmar stored = config::pelmar::template_(std::nullopt);
    IPelmar before = stored;
    auto r = config::pelmar::deserialize_patch(
        json(R"({"enable_system_proxy":"true","language":"en"})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(stored, before);
}

TEST(PelmarInterfaceJson, EmptyRecordHas56NullMembersInOrder) {
    EXPECT_EQ(config::pelmar::serialize_json(IPelmar{}),
              R"({"app_log_level":null)"
              R"(,"app_log_max_size":null)"
              R"(,"app_log_max_count":null)"
              R"(,"language":null)"
              R"(,"theme_mode":null)"
              R"(,"tray_event":null)"
              R"(,"env_type":null)"
              R"(,"start_page":null)"
              R"(,"startup_script":null)"
              R"(,"traffic_graph":null)"
              R"(,"enable_memory_usage":null)"
              R"(,"pause_render_traffic_stats_on_blur":null)"
              R"(,"collapse_navbar":null)"
              R"(,"zuzudodu_tray_icon":null)"
              R"(,"tun_tray_icon":null)"
              R"(,"enable_tun_mode":null)"
              R"(,"enable_auto_launch":null)"
              R"(,"enable_silent_start":null)"
              R"(,"enable_system_proxy":null)"
              R"(,"enable_proxy_guard":null)"
              R"(,"enable_bypass_check":null)"
              R"(,"enable_dns_settings":null)"
              R"(,"use_default_bypass":null)"
              R"(,"system_proxy_bypass":null)"
              R"(,"proxy_guard_duration":null)"
              R"(,"proxy_auto_config":null)"
              R"(,"pac_file_content":null)"
              R"(,"proxy_host":null)"
              R"(,"theme_setting":null)"
              R"(,"web_ui_list":null)"
              R"(,"enable_global_hotkey":null)"
              R"(,"home_cards":null)"
              R"(,"auto_close_connection":null)"
              R"(,"auto_check_update":null)"
              R"(,"default_latency_test":null)"
              R"(,"default_latency_timeout":null)"
              R"(,"enable_auto_delay_detection":null)"
              R"(,"auto_delay_detection_interval_minutes":null)"
              R"(,"enable_builtin_enhanced":null)"
              R"(,"proxy_layout_column":null)"
              R"(,"test_list":null)"
              R"(,"auto_log_clean":null)"
              R"(,"enable_auto_backup_schedule":null)"
              R"(,"auto_backup_interval_hours":null)"
              R"(,"auto_backup_on_change":null)"
              R"(,"pelmar_mixed_port":null)"
              R"(,"pelmar_socks_port":null)"
              R"(,"pelmar_socks_enabled":null)"
              R"(,"pelmar_port":null)"
              R"(,"pelmar_http_enabled":null)"
              R"(,"tray_inline_outbound_modes":null)"
              R"(,"enable_auto_light_weight_mode":null)"
              R"(,"auto_light_weight_minutes":null)"
              R"(,"enable_hover_jump_navigator":null)"
              R"(,"hover_jump_navigator_delay":null)"
              R"(,"enable_external_controller":null})");
}

// Every field present, the omitted-when-absent ones among them: each member at its place, the
// WebDAV texts in the clear.
TEST(PelmarInterfaceJson, FullRecordHasEveryMemberInOrder) {
    const std::string text = config::pelmar::serialize_json(config_test::every_field_present());
    EXPECT_EQ(
        text,
        R"({"app_log_level":"info","app_log_max_size":128,"app_log_max_count":8,)"
        R"("language":"en","theme_mode":"dark","tray_event":"tray_menu","env_type":"bash",)"
        R"("start_page":"/proxies","startup_script":"/opt/start.sh","traffic_graph":true,)"
        R"("enable_memory_usage":false,"enable_group_icon":true,)"
        R"("pause_render_traffic_stats_on_blur":true,"common_tray_icon":false,)"
        R"("menu_icon":"monochrome","menu_order":["home","proxies"],)"
        R"("proxy_group_tools_position":"top","notice_position":"top-right",)"
        R"("collapse_navbar":false,"zuzudodu_tray_icon":true,"tun_tray_icon":false,)"
        R"("enable_tun_mode":true,"enable_auto_launch":false,"enable_silent_start":true,)"
        R"("enable_system_proxy":false,"enable_proxy_guard":true,"enable_bypass_check":false,)"
        R"("enable_dns_settings":true,)"
        R"("profile_dns_settings":{"L1":{"enabled":true,"confirmation":"fp"}},)"
        R"("use_default_bypass":false,"system_proxy_bypass":"localhost",)"
        R"("proxy_guard_duration":30,"proxy_auto_config":true,"pac_file_content":"DIRECT",)"
        R"("proxy_host":"127.0.0.1",)"
        R"("theme_setting":{"primary_color":null,"secondary_color":null,"primary_text":null,)"
        R"("secondary_text":null,"info_color":null,"error_color":null,"warning_color":null,)"
        R"("success_color":null,"font_family":"Inter","css_injection":null},)"
        R"("web_ui_list":["dashboard"],"ruruv_core":"pelmar-mihomo-alpha",)"
        R"("hotkeys":["quit,Q"],"enable_global_hotkey":false,"home_cards":{"a":true},)"
        R"("auto_close_connection":true,"auto_check_update":false,)"
        R"("default_latency_test":"example.com","default_latency_timeout":10000,)"
        R"("enable_auto_delay_detection":true,"auto_delay_detection_interval_minutes":5,)"
        R"("enable_builtin_enhanced":false,"proxy_layout_column":3,)"
        R"("test_list":[{"uid":"t1","name":"Search","icon":null,"url":"example.org"}],)"
        R"("auto_log_clean":2,"enable_auto_backup_schedule":true,)"
        R"("auto_backup_interval_hours":24,"auto_backup_on_change":false,)"
        R"("pelmar_mixed_port":7897,"pelmar_socks_port":7898,"pelmar_socks_enabled":true,)"
        R"("pelmar_port":7899,"pelmar_http_enabled":false,"webdav_url":"dav.example.net",)"
        R"("webdav_username":"user","webdav_password":"secret",)"
        R"("tray_proxy_groups_display_mode":"inline","tray_inline_outbound_modes":true,)"
        R"("enable_auto_light_weight_mode":false,"auto_light_weight_minutes":10,)"
        R"("enable_hover_jump_navigator":true,"hover_jump_navigator_delay":100,)"
        R"("enable_external_controller":false})");
}

TEST(PelmarInterfaceJson, ValueForms) {
    IPelmar p;
    p.proxy_layout_column = 3;
    p.default_latency_timeout = -5;
    p.pelmar_mixed_port = 7897;
    p.theme_setting = IPelmarTheme{};
    p.test_list = std::vector<IPelmarTestItem>{};
    p.webdav_password = "s3cr\"et";
    p.profile_dns_settings["R9"] = {true, "fp"};
    p.profile_dns_settings["L1"] = {false, std::nullopt};
    p.home_cards = config::pelmar::sort_members(json(R"({"z":1,"a":2})"));
    const auto out = JsonValue::parse(config::pelmar::serialize_json(p));
    EXPECT_EQ(out["proxy_layout_column"], 3);
    EXPECT_EQ(out["default_latency_timeout"], -5);
    EXPECT_TRUE(out["pelmar_mixed_port"].is_number());
    EXPECT_EQ(
        out["theme_setting"].dump(),
        R"({"primary_color":null,"secondary_color":null,"primary_text":null,"secondary_text":null,)"
        R"("info_color":null,"error_color":null,"warning_color":null,"success_color":null,)"
        R"("font_family":null,"css_injection":null})");
    EXPECT_EQ(out["test_list"].dump(), "[]");
    EXPECT_EQ(out["webdav_password"], "s3cr\"et");
    EXPECT_FALSE(out.contains("webdav_url"));
    EXPECT_EQ(out["profile_dns_settings"].dump(),
              R"({"L1":{"enabled":false},"R9":{"enabled":true,"confirmation":"fp"}})");
    EXPECT_EQ(out["home_cards"].dump(), R"({"a":2,"z":1})");
    EXPECT_TRUE(out["web_ui_list"].is_null());
    EXPECT_FALSE(out.contains("menu_order"));

    // The answer reads back through the patch reader to the same record.
    auto back = config::pelmar::deserialize_patch(out);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, p);
}

}  // namespace
