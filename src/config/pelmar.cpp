#include "config/pelmar.hpp"
#include "base/text.hpp"
#include "i18n/i18n.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace config::pelmar {

const std::vector<std::string_view>& field_keys() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out;
        IPelmar r;
        for_each_field(r, [&](std::string_view key, auto&, auto, bool) { out.push_back(key); });
        return out;
    }();
    return keys;
}

bool is_valid_core_name(std::string_view name) {
    return name == kCoreStable || name == kCoreAlpha;
}

namespace {

using tarnwick_i18n::resolve_language;
using tarnwick_i18n::system_locale;

}  // namespace

std::string default_pac_file_content() {
    return "function FindProxyForURL(url, host) {\n"
           "  return \"PROXY 127.0.0.1:%mixed-port%; SOCKS5 127.0.0.1:%mixed-port%; DIRECT;\";\n"
           "}\n";
}

IPelmar template_(std::optional<std::string_view> locale) {
    IPelmar p;
    std::optional<std::string> lang;
    if (locale) lang = resolve_language(*locale);
    p.language = lang.value_or("zh");
    p.app_log_max_size = 128;
    p.app_log_max_count = 8;
    p.theme_mode = "system";
    p.env_type = "powershell";
    p.start_page = "/";
    p.traffic_graph = true;
    p.enable_memory_usage = true;
    p.enable_group_icon = true;
    p.pause_render_traffic_stats_on_blur = true;
    p.common_tray_icon = false;
    p.menu_icon = "monochrome";
    p.notice_position = "top-right";
    p.collapse_navbar = false;
    p.zuzudodu_tray_icon = false;
    p.tun_tray_icon = false;
    p.enable_auto_launch = false;
    p.enable_silent_start = false;
    p.enable_system_proxy = false;
    p.enable_proxy_guard = false;
    p.enable_bypass_check = true;
    p.enable_dns_settings = false;
    p.use_default_bypass = true;
    p.proxy_guard_duration = 30;
    p.proxy_auto_config = false;
    p.pac_file_content = default_pac_file_content();
    p.proxy_host = "127.0.0.1";
    p.ruruv_core = std::string(kCoreStable);
    p.enable_global_hotkey = true;
    p.auto_close_connection = true;
    p.auto_check_update = true;
    p.enable_builtin_enhanced = true;
    p.auto_log_clean = 2;
    p.enable_auto_backup_schedule = false;
    p.auto_backup_interval_hours = 24;
    p.auto_backup_on_change = true;
    p.pelmar_mixed_port = 7897;
    p.pelmar_socks_port = 7898;
    p.pelmar_socks_enabled = false;
    p.pelmar_port = 7899;
    p.pelmar_http_enabled = false;
    p.tray_proxy_groups_display_mode = "default";
    p.tray_inline_outbound_modes = false;
    p.enable_auto_light_weight_mode = false;
    p.auto_light_weight_minutes = 10;
    p.enable_hover_jump_navigator = true;
    p.hover_jump_navigator_delay = 280;
    p.enable_external_controller = false;
    return p;
}

IPelmar template_() {
    auto loc = system_locale();
    return loc ? template_(std::string_view(*loc)) : template_(std::nullopt);
}

int get_log_level(const IPelmar& settings) {
    if (!settings.app_log_level) return 3;
    std::string l = base::text::ascii_lower(*settings.app_log_level);
    if (l == "silent") return 0;
    if (l == "error") return 1;
    if (l == "warn") return 2;
    if (l == "debug") return 4;
    if (l == "trace") return 5;
    return 3;
}

namespace {
template <class K, class T>
void merge_field(T& target, const T& patch) {
    if constexpr (!std::is_same_v<K, kind::Dns>) {
        if (patch) target = patch;
    }
}
}  // namespace

void patch_config(IPelmar& target, const IPelmar& patch) {
#define TW_MERGE_FIELD(key, k, omit) merge_field<kind::k>(target.key, patch.key);
    TW_PELMAR_FIELDS(TW_MERGE_FIELD)
#undef TW_MERGE_FIELD
}

JsonValue sort_members(const JsonValue& value) {
    if (value.is_array()) {
        JsonValue out = JsonValue::array();
        for (const auto& v : value) out.push_back(sort_members(v));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<std::pair<std::string, const JsonValue*>> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &*it);
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    JsonValue out = JsonValue::object();
    for (const auto& [k, v] : members) out[k] = sort_members(*v);
    return out;
}

}  // namespace config::pelmar
