#include "feat/effects.hpp"

#include <array>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace feat::effects {

namespace {

constexpr std::array<std::string_view, kEffectCount> kNames = {
    "RestartCore",     "ReloadCore", "AutoLaunch", "Language",    "SystemProxyRefresh",
    "Hotkeys",         "TrayMenu",   "TrayIcon",   "TrayTooltip", "TrayClickAction",
    "LightweightMode", "LogLevel",   "LogFiles"};

}  // namespace

std::string_view to_text(ConfigEffect e) {
    return kNames[static_cast<std::size_t>(e)];
}

std::vector<ConfigEffect> EffectSet::members() const {
    std::vector<ConfigEffect> out;
    for (int i = 0; i < kEffectCount; ++i) {
        const auto e = static_cast<ConfigEffect>(i);
        if (contains(e)) out.push_back(e);
    }
    return out;
}

EffectSet effects_of_pelmar_patch(const ::config::pelmar::IPelmar& p) {
    using E = ConfigEffect;
    EffectSet s;
    auto add = [&s](bool present, std::initializer_list<E> effects) {
        if (!present) return;
        for (auto e : effects) s.insert(e);
    };
    add(p.app_log_level.has_value(), {E::LogLevel});
    add(p.app_log_max_size.has_value(), {E::LogFiles});
    add(p.app_log_max_count.has_value(), {E::LogFiles});
    add(p.language.has_value(), {E::Language, E::TrayMenu, E::TrayTooltip});
    add(p.tray_event.has_value(), {E::TrayClickAction});
    add(p.common_tray_icon.has_value(), {E::TrayIcon});
    add(p.zuzudodu_tray_icon.has_value(), {E::TrayIcon});
    add(p.tun_tray_icon.has_value(), {E::TrayIcon});
    add(p.enable_tun_mode.has_value(), {E::ReloadCore, E::TrayMenu, E::TrayIcon, E::TrayTooltip});
    add(p.enable_auto_launch.has_value(), {E::AutoLaunch});
    add(p.enable_system_proxy.has_value(),
        {E::SystemProxyRefresh, E::TrayMenu, E::TrayIcon, E::TrayTooltip});
    add(p.enable_proxy_guard.has_value(), {E::SystemProxyRefresh});
    add(p.use_default_bypass.has_value(), {E::SystemProxyRefresh});
    add(p.system_proxy_bypass.has_value(), {E::SystemProxyRefresh});
    add(p.proxy_guard_duration.has_value(), {E::SystemProxyRefresh});
    add(p.proxy_auto_config.has_value(), {E::SystemProxyRefresh});
    add(p.pac_file_content.has_value(), {E::SystemProxyRefresh});
    add(p.proxy_host.has_value(), {E::SystemProxyRefresh});
    add(p.hotkeys.has_value(), {E::Hotkeys, E::TrayMenu});
    add(p.pelmar_mixed_port.has_value(), {E::RestartCore});
    add(p.pelmar_socks_port.has_value(), {E::RestartCore});
    add(p.pelmar_socks_enabled.has_value(), {E::RestartCore});
    add(p.pelmar_port.has_value(), {E::RestartCore});
    add(p.pelmar_http_enabled.has_value(), {E::RestartCore});
    add(p.tray_proxy_groups_display_mode.has_value(), {E::TrayMenu});
    add(p.tray_inline_outbound_modes.has_value(), {E::TrayMenu});
    add(p.enable_auto_light_weight_mode.has_value(), {E::LightweightMode});
    add(p.enable_external_controller.has_value(), {E::RestartCore});
    return s;
}

std::string yaml_debug(const base::YamlValue& key) {
    if (auto* t = key.as_tagged())
        return fmt::format("Tagged(TaggedValue {{ tag: {}, value: {} }})", t->tag,
                           yaml_debug(t->value));
    if (key.is_null()) return "Null";
    if (auto s = key.as_str()) return fmt::format("String({:?})", *s);
    if (auto b = key.as_bool()) return fmt::format("Bool({})", *b);
    if (auto u = key.as_u64()) return fmt::format("Number({})", *u);
    if (auto i = key.as_i64()) return fmt::format("Number({})", *i);
    if (auto f = key.as_f64()) return fmt::format("Number({})", *f);
    if (key.as_mapping()) return "Mapping(...)";
    return "Sequence(...)";
}

EffectSet effects_of_ruruv_patch(const base::YamlMapping& patch) {
    using E = ConfigEffect;
    EffectSet s;
    bool allow_lan = false;
    bool moves_port = false;
    for (const auto& [key, value] : patch) {
        const auto text = key.untagged().as_str();
        if (text && *text == "mode") {
            s.insert(E::ReloadCore);
            s.insert(E::TrayMenu);
            s.insert(E::TrayIcon);
        } else if (text && (*text == "secret" || *text == "external-controller")) {
            s.insert(E::RestartCore);
        } else if (text && *text == "allow-lan") {
            s.insert(E::ReloadCore);
        } else if (text && *text == "mixed-port") {
            // The reloaded core listens on the new port; the desktop's proxy must name it.
            s.insert(E::ReloadCore);
            s.insert(E::SystemProxyRefresh);
            moves_port = true;
        } else {
            s.insert(E::ReloadCore);
            TLOG_WARN(Config, "Unregistered Ruruv configuration key {}; reloading configuration",
                      yaml_debug(key));
        }
        // Only a plain string key narrows the set, not a tagged one.
        if (!key.is_tagged() && key.as_str() == std::optional<std::string_view>("allow-lan"))
            allow_lan = true;
    }
    if (s.contains(E::RestartCore)) {
        s = EffectSet{E::RestartCore};
    } else if (allow_lan) {
        s = EffectSet{E::ReloadCore};
        if (moves_port) s.insert(E::SystemProxyRefresh);
    }
    if (patch.empty()) s.insert(E::ReloadCore);
    return s;
}

base::Result<std::optional<feat::listener::SaveProxyPortsOutcome>> listener_effect_result(
    core::listener::ListenerProbeOutcome outcome) {
    using S = core::listener::ListenerProbeOutcome::Status;
    switch (outcome.status) {
        case S::Available:
            return std::nullopt;
        case S::Conflict:
            return feat::listener::SaveProxyPortsOutcome{false, outcome.port, outcome.transport};
        case S::Invalid:
        case S::Indeterminate:
            break;
    }
    return base::fail(std::move(outcome.message));
}

}  // namespace feat::effects
