// The application's own settings record, its defaults and the patch merge.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

#include "config/dns_settings.hpp"

namespace config::pelmar {

using JsonValue = base::JsonValue;

struct IPelmarTheme {
    static constexpr std::string_view kTypeName = "app_lib::config::pelmar::IPelmarTheme";
    std::optional<std::string> primary_color;
    std::optional<std::string> secondary_color;
    std::optional<std::string> primary_text;
    std::optional<std::string> secondary_text;
    std::optional<std::string> info_color;
    std::optional<std::string> error_color;
    std::optional<std::string> warning_color;
    std::optional<std::string> success_color;
    std::optional<std::string> font_family;
    std::optional<std::string> css_injection;
    bool operator==(const IPelmarTheme&) const = default;
};

struct IPelmarTestItem {
    static constexpr std::string_view kTypeName = "app_lib::config::pelmar::IPelmarTestItem";
    std::optional<std::string> uid;
    std::optional<std::string> name;
    std::optional<std::string> icon;
    std::optional<std::string> url;
    bool operator==(const IPelmarTestItem&) const = default;
};

// Visits the members of a sub-record in declaration order: f(key, member).
template <class F>
void for_each_member(IPelmarTheme& t, F&& f) {
    f("primary_color", t.primary_color);
    f("secondary_color", t.secondary_color);
    f("primary_text", t.primary_text);
    f("secondary_text", t.secondary_text);
    f("info_color", t.info_color);
    f("error_color", t.error_color);
    f("warning_color", t.warning_color);
    f("success_color", t.success_color);
    f("font_family", t.font_family);
    f("css_injection", t.css_injection);
}
template <class F>
void for_each_member(IPelmarTestItem& t, F&& f) {
    f("uid", t.uid);
    f("name", t.name);
    f("icon", t.icon);
    f("url", t.url);
}
template <class R, class F>
void for_each_member(const R& r, F&& f) {
    for_each_member(const_cast<R&>(r), [&](std::string_view k, const auto& m) { f(k, m); });
}

// Value kinds of the settings fields; each names the stored type and, for integers,
// the type name that refusals give as their expectation.
namespace kind {
struct Text {
    using type = std::optional<std::string>;
};
struct Webdav {
    using type = std::optional<std::string>;
};
struct Bool {
    using type = std::optional<bool>;
};
template <class I, const char* Name>
struct Int {
    using type = std::optional<I>;
    using value_type = I;
    static constexpr std::string_view name = Name;
};
inline constexpr char kU64[] = "u64";
inline constexpr char kUsize[] = "usize";
inline constexpr char kU16[] = "u16";
inline constexpr char kU8[] = "u8";
inline constexpr char kI16[] = "i16";
inline constexpr char kI32[] = "i32";
using U64 = Int<std::uint64_t, kU64>;
using Usize = Int<std::uint64_t, kUsize>;
using U16 = Int<std::uint16_t, kU16>;
using U8 = Int<std::uint8_t, kU8>;
using I16 = Int<std::int16_t, kI16>;
using I32 = Int<std::int32_t, kI32>;
struct TextList {
    using type = std::optional<std::vector<std::string>>;
};
struct Theme {
    using type = std::optional<IPelmarTheme>;
};
struct TestList {
    using type = std::optional<std::vector<IPelmarTestItem>>;
};
struct Json {
    using type = std::optional<JsonValue>;
};
struct Dns {
    using type = std::map<std::string, dns::ProfileDnsSettings>;
};
}  // namespace kind

// The fields in declaration order: X(key, kind, left out of files when absent).
#define TW_PELMAR_FIELDS(X)                              \
    X(app_log_level, Text, false)                        \
    X(app_log_max_size, U64, false)                      \
    X(app_log_max_count, Usize, false)                   \
    X(language, Text, false)                             \
    X(theme_mode, Text, false)                           \
    X(tray_event, Text, false)                           \
    X(env_type, Text, false)                             \
    X(start_page, Text, false)                           \
    X(startup_script, Text, false)                       \
    X(traffic_graph, Bool, false)                        \
    X(enable_memory_usage, Bool, false)                  \
    X(enable_group_icon, Bool, true)                     \
    X(pause_render_traffic_stats_on_blur, Bool, false)   \
    X(common_tray_icon, Bool, true)                      \
    X(menu_icon, Text, true)                             \
    X(menu_order, TextList, true)                        \
    X(proxy_group_tools_position, Text, true)            \
    X(notice_position, Text, true)                       \
    X(collapse_navbar, Bool, false)                      \
    X(zuzudodu_tray_icon, Bool, false)                   \
    X(tun_tray_icon, Bool, false)                        \
    X(enable_tun_mode, Bool, false)                      \
    X(enable_auto_launch, Bool, false)                   \
    X(enable_silent_start, Bool, false)                  \
    X(enable_system_proxy, Bool, false)                  \
    X(enable_proxy_guard, Bool, false)                   \
    X(enable_bypass_check, Bool, false)                  \
    X(enable_dns_settings, Bool, false)                  \
    X(profile_dns_settings, Dns, true)                   \
    X(use_default_bypass, Bool, false)                   \
    X(system_proxy_bypass, Text, false)                  \
    X(proxy_guard_duration, U64, false)                  \
    X(proxy_auto_config, Bool, false)                    \
    X(pac_file_content, Text, false)                     \
    X(proxy_host, Text, false)                           \
    X(theme_setting, Theme, false)                       \
    X(web_ui_list, TextList, false)                      \
    X(ruruv_core, Text, true)                            \
    X(hotkeys, TextList, true)                           \
    X(enable_global_hotkey, Bool, false)                 \
    X(home_cards, Json, false)                           \
    X(auto_close_connection, Bool, false)                \
    X(auto_check_update, Bool, false)                    \
    X(default_latency_test, Text, false)                 \
    X(default_latency_timeout, I16, false)               \
    X(enable_auto_delay_detection, Bool, false)          \
    X(auto_delay_detection_interval_minutes, U64, false) \
    X(enable_builtin_enhanced, Bool, false)              \
    X(proxy_layout_column, U8, false)                    \
    X(test_list, TestList, false)                        \
    X(auto_log_clean, I32, false)                        \
    X(enable_auto_backup_schedule, Bool, false)          \
    X(auto_backup_interval_hours, U64, false)            \
    X(auto_backup_on_change, Bool, false)                \
    X(pelmar_mixed_port, U16, false)                     \
    X(pelmar_socks_port, U16, false)                     \
    X(pelmar_socks_enabled, Bool, false)                 \
    X(pelmar_port, U16, false)                           \
    X(pelmar_http_enabled, Bool, false)                  \
    X(webdav_url, Webdav, true)                          \
    X(webdav_username, Webdav, true)                     \
    X(webdav_password, Webdav, true)                     \
    X(tray_proxy_groups_display_mode, Text, true)        \
    X(tray_inline_outbound_modes, Bool, false)           \
    X(enable_auto_light_weight_mode, Bool, false)        \
    X(auto_light_weight_minutes, U64, false)             \
    X(enable_hover_jump_navigator, Bool, false)          \
    X(hover_jump_navigator_delay, U64, false)            \
    X(enable_external_controller, Bool, false)

struct IPelmar {
    static constexpr std::string_view kTypeName = "app_lib::config::pelmar::IPelmar";
#define TW_DECLARE_FIELD(key, k, omit) kind::k::type key{};
    TW_PELMAR_FIELDS(TW_DECLARE_FIELD)
#undef TW_DECLARE_FIELD
    bool operator==(const IPelmar&) const = default;
};

#define TW_COUNT_FIELD(key, k, omit) +1
inline constexpr std::size_t kFieldCount = 0 TW_PELMAR_FIELDS(TW_COUNT_FIELD);
#undef TW_COUNT_FIELD

// Visits every field in declaration order: f(key, field, kind tag, omitted_when_absent).
template <class Rec, class F>
void for_each_field(Rec& r, F&& f) {
#define TW_VISIT_FIELD(key, k, omit) f(std::string_view(#key), r.key, kind::k{}, omit);
    TW_PELMAR_FIELDS(TW_VISIT_FIELD)
#undef TW_VISIT_FIELD
}

// The keys in declaration order.
const std::vector<std::string_view>& field_keys();

inline constexpr std::string_view kCoreStable = "pelmar-mihomo";
inline constexpr std::string_view kCoreAlpha = "pelmar-mihomo-alpha";
bool is_valid_core_name(std::string_view name);

// Default settings; `locale` is the system's language tag (nullopt: none reported).
IPelmar template_(std::optional<std::string_view> locale);
// Default settings for the current system locale.
IPelmar template_();

std::string default_pac_file_content();

// 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 trace.
int get_log_level(const IPelmar& settings);

// Every field present in the patch replaces the stored one; the DNS map is never taken.
void patch_config(IPelmar& target, const IPelmar& patch);

// Object members of every nested object, in ascending byte order of their names.
JsonValue sort_members(const JsonValue& value);

}  // namespace config::pelmar
