// A settings record with every field present, each with a value of its own, so a written
// form shows every key at its place.
#pragma once

#include "config/pelmar.hpp"

namespace config_test {

inline config::pelmar::IPelmar every_field_present() {
    config::pelmar::IPelmar p;
    p.app_log_level = "info";
    p.app_log_max_size = 128;
    p.app_log_max_count = 8;
    p.language = "en";
    p.theme_mode = "dark";
    p.tray_event = "tray_menu";
    p.env_type = "bash";
    p.start_page = "/proxies";
    p.startup_script = "/opt/start.sh";
    p.traffic_graph = true;
    p.enable_memory_usage = false;
    p.enable_group_icon = true;
    p.pause_render_traffic_stats_on_blur = true;
    p.common_tray_icon = false;
    p.menu_icon = "monochrome";
    p.menu_order = std::vector<std::string>{"home", "proxies"};
    p.proxy_group_tools_position = "top";
    p.notice_position = "top-right";
    p.collapse_navbar = false;
    p.zuzudodu_tray_icon = true;
    p.tun_tray_icon = false;
    p.enable_tun_mode = true;
    p.enable_auto_launch = false;
    p.enable_silent_start = true;
    p.enable_system_proxy = false;
    p.enable_proxy_guard = true;
    p.enable_bypass_check = false;
    p.enable_dns_settings = true;
    p.profile_dns_settings["L1"] = {true, "fp"};
    p.use_default_bypass = false;
    p.system_proxy_bypass = "localhost";
    p.proxy_guard_duration = 30;
    p.proxy_auto_config = true;
    p.pac_file_content = "DIRECT";
    p.proxy_host = "127.0.0.1";
    p.theme_setting = config::pelmar::IPelmarTheme{};
    p.theme_setting->font_family = "Inter";
    p.web_ui_list = std::vector<std::string>{"dashboard"};
    p.ruruv_core = "pelmar-mihomo-alpha";
    p.hotkeys = std::vector<std::string>{"quit,Q"};
    p.enable_global_hotkey = false;
    p.home_cards = config::pelmar::JsonValue::object();
    (*p.home_cards)["a"] = true;
    p.auto_close_connection = true;
    p.auto_check_update = false;
    p.default_latency_test = "example.com";
    p.default_latency_timeout = 10000;
    p.enable_auto_delay_detection = true;
    p.auto_delay_detection_interval_minutes = 5;
    p.enable_builtin_enhanced = false;
    p.proxy_layout_column = 3;
    p.test_list =
        std::vector<config::pelmar::IPelmarTestItem>{{"t1", "Search", std::nullopt, "example.org"}};
    p.auto_log_clean = 2;
    p.enable_auto_backup_schedule = true;
    p.auto_backup_interval_hours = 24;
    p.auto_backup_on_change = false;
    p.pelmar_mixed_port = 7897;
    p.pelmar_socks_port = 7898;
    p.pelmar_socks_enabled = true;
    p.pelmar_port = 7899;
    p.pelmar_http_enabled = false;
    p.webdav_url = "dav.example.net";
    p.webdav_username = "user";
    p.webdav_password = "secret";
    p.tray_proxy_groups_display_mode = "inline";
    p.tray_inline_outbound_modes = true;
    p.enable_auto_light_weight_mode = false;
    p.auto_light_weight_minutes = 10;
    p.enable_hover_jump_navigator = true;
    p.hover_jump_navigator_delay = 100;
    p.enable_external_controller = false;
    return p;
}

}  // namespace config_test
