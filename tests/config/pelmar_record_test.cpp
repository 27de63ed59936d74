#include <gtest/gtest.h>

#include "config/pelmar.hpp"

namespace {

using config::pelmar::IPelmar;
using config::pelmar::template_;

TEST(PelmarTemplate, DefaultsAndUnsetFields) {
    IPelmar t = template_(std::nullopt);
    EXPECT_EQ(t.language, "zh");
    EXPECT_EQ(t.app_log_max_size, 128u);
    EXPECT_EQ(t.app_log_max_count, 8u);
    EXPECT_EQ(t.theme_mode, "system");
    EXPECT_EQ(t.env_type, "powershell");
    EXPECT_EQ(t.start_page, "/");
    EXPECT_EQ(t.menu_icon, "monochrome");
    EXPECT_EQ(t.notice_position, "top-right");
    EXPECT_EQ(t.proxy_host, "127.0.0.1");
    EXPECT_EQ(t.ruruv_core, "pelmar-mihomo");
    EXPECT_EQ(t.proxy_guard_duration, 30u);
    EXPECT_EQ(t.auto_log_clean, 2);
    EXPECT_EQ(t.pelmar_mixed_port, 7897);
    EXPECT_EQ(t.pelmar_socks_port, 7898);
    EXPECT_EQ(t.pelmar_port, 7899);
    EXPECT_EQ(t.tray_proxy_groups_display_mode, "default");
    EXPECT_EQ(t.auto_light_weight_minutes, 10u);
    EXPECT_EQ(t.hover_jump_navigator_delay, 280u);
    EXPECT_EQ(t.enable_bypass_check, true);
    EXPECT_EQ(t.enable_external_controller, false);

    EXPECT_FALSE(t.enable_tun_mode);
    EXPECT_FALSE(t.tray_event);
    EXPECT_FALSE(t.startup_script);
    EXPECT_FALSE(t.menu_order);
    EXPECT_FALSE(t.theme_setting);
    EXPECT_FALSE(t.hotkeys);
    EXPECT_FALSE(t.home_cards);
    EXPECT_FALSE(t.test_list);
    EXPECT_FALSE(t.webdav_url);
    EXPECT_FALSE(t.webdav_username);
    EXPECT_FALSE(t.webdav_password);
    EXPECT_FALSE(t.app_log_level);
    EXPECT_TRUE(t.profile_dns_settings.empty());

    ASSERT_TRUE(t.pac_file_content);
    EXPECT_EQ(t.pac_file_content->size(), 121u);
    EXPECT_EQ(t.pac_file_content->back(), '\n');
}

TEST(PelmarTemplate, LanguageFromLocale) {
    struct Case {
        const char* locale;
        const char* language;
    } cases[] = {
        {"de_DE", "de"},      {"en-US", "en"}, {"ja-JP", "jp"}, {"zh_TW", "zhtw"},
        {"zh-Hans-CN", "zh"}, {"pt_BR", "pt"}, {"xx_YY", "zh"}, {"", "zh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(template_(std::string_view(c.locale)).language, c.language) << c.locale;
}

TEST(PelmarLogLevel, CaseInsensitiveWithInfoFallback) {
    struct Case {
        std::optional<std::string> text;
        int level;
    } cases[] = {
        {std::nullopt, 3}, {"silent", 0}, {"error", 1}, {"WARN", 2},    {"Warn", 2},
        {"info", 3},       {"debug", 4},  {"TRACE", 5}, {"warning", 3}, {"", 3},
    };
    for (const auto& c : cases) {
        IPelmar p;
        p.app_log_level = c.text;
        EXPECT_EQ(config::pelmar::get_log_level(p), c.level) << c.text.value_or("<absent>");
    }
}

TEST(PelmarPatch, PresentFieldsReplaceWholeAndDnsIsNeverTaken) {
    IPelmar stored = template_(std::nullopt);
    stored.enable_tun_mode = true;
    stored.menu_order = std::vector<std::string>{"a", "b"};
    stored.theme_setting = config::pelmar::IPelmarTheme{};
    stored.theme_setting->primary_color = "#111";
    stored.theme_setting->font_family = "Mono";
    stored.profile_dns_settings["Lkeep"] = {true, "fp"};

    IPelmar patch;
    patch.enable_tun_mode = false;
    patch.menu_order = std::vector<std::string>{};
    patch.proxy_host = "";
    patch.theme_setting = config::pelmar::IPelmarTheme{};
    patch.theme_setting->secondary_color = "#222";
    patch.profile_dns_settings["Lother"] = {false, std::nullopt};

    IPelmar expected = stored;
    config::pelmar::patch_config(stored, patch);

    EXPECT_EQ(stored.enable_tun_mode, false);
    EXPECT_EQ(stored.menu_order, std::vector<std::string>{});
    EXPECT_EQ(stored.proxy_host, "");
    ASSERT_TRUE(stored.theme_setting);
    EXPECT_FALSE(stored.theme_setting->primary_color) << "a theme is replaced whole";
    EXPECT_EQ(stored.theme_setting->secondary_color, "#222");
    EXPECT_EQ(stored.profile_dns_settings, expected.profile_dns_settings);
    // Everything the patch left absent is untouched.
    EXPECT_EQ(stored.language, expected.language);
    EXPECT_EQ(stored.pelmar_mixed_port, expected.pelmar_mixed_port);

    IPelmar again = stored;
    config::pelmar::patch_config(again, IPelmar{});
    EXPECT_EQ(again, stored) << "an empty patch changes nothing";
}

}  // namespace
