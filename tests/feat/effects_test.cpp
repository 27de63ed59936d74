#include <gtest/gtest.h>

#include "base/yaml.hpp"
#include "feat/effects.hpp"
#include "support/log_capture.hpp"

namespace {

using feat::effects::ConfigEffect;
using feat::effects::EffectSet;
using E = ConfigEffect;

std::vector<std::string_view> names(const EffectSet& s) {
    std::vector<std::string_view> out;
    for (auto e : s.members()) out.push_back(feat::effects::to_text(e));
    return out;
}

TEST(EffectSet, MembersComeOutInExecutionOrderOnce) {
    EffectSet s{E::LogFiles, E::TrayMenu, E::RestartCore, E::TrayMenu};
    EXPECT_EQ(names(s), (std::vector<std::string_view>{"RestartCore", "TrayMenu", "LogFiles"}));
    EXPECT_TRUE(EffectSet{}.empty());
}

TEST(PelmarPatchEffects, PresenceNotValueDecides) {
    using config::pelmar::IPelmar;
    struct Case {
        const char* what;
        std::function<void(IPelmar&)> set;
        EffectSet expected;
    };
    const std::vector<Case> cases = {
        {"interface fields only",
         [](IPelmar& p) {
             p.theme_mode = "dark";
             p.start_page = "/";
         },
         {}},
        {"system proxy off still refreshes",
         [](IPelmar& p) { p.enable_system_proxy = false; },
         {E::SystemProxyRefresh, E::TrayMenu, E::TrayIcon, E::TrayTooltip}},
        {"global hotkey switch alone", [](IPelmar& p) { p.enable_global_hotkey = true; }, {}},
        {"hotkeys list",
         [](IPelmar& p) { p.hotkeys = std::vector<std::string>{}; },
         {E::Hotkeys, E::TrayMenu}},
        {"port with tray fields is never reduced",
         [](IPelmar& p) {
             p.pelmar_mixed_port = 0;
             p.tray_event = "main_window";
             p.tun_tray_icon = false;
         },
         {E::RestartCore, E::TrayIcon, E::TrayClickAction}},
        {"tun",
         [](IPelmar& p) { p.enable_tun_mode = true; },
         {E::ReloadCore, E::TrayMenu, E::TrayIcon, E::TrayTooltip}},
        {"language",
         [](IPelmar& p) { p.language = ""; },
         {E::Language, E::TrayMenu, E::TrayTooltip}},
        {"logging",
         [](IPelmar& p) {
             p.app_log_level = "warn";
             p.app_log_max_count = 2;
         },
         {E::LogLevel, E::LogFiles}},
        {"auto launch and lightweight",
         [](IPelmar& p) {
             p.enable_auto_launch = false;
             p.enable_auto_light_weight_mode = true;
             p.auto_light_weight_minutes = 3;
         },
         {E::AutoLaunch, E::LightweightMode}},
        {"external controller",
         [](IPelmar& p) { p.enable_external_controller = true; },
         {E::RestartCore}},
    };
    for (const auto& c : cases) {
        IPelmar p;
        c.set(p);
        EXPECT_EQ(names(feat::effects::effects_of_pelmar_patch(p)), names(c.expected)) << c.what;
    }
}

base::YamlMapping mapping(std::string_view yaml) {
    auto v = base::yaml::parse(yaml);
    EXPECT_TRUE(v.has_value());
    if (!v || !v->as_mapping()) return {};
    return *v->as_mapping();
}

TEST(RuruvPatchEffects, ReducesToRestartOrReloadAndWarnsPerUnknownKey) {
    const std::vector<std::pair<std::string, EffectSet>> cases = {
        {"mode: rule\n", {E::ReloadCore, E::TrayMenu, E::TrayIcon}},
        {"mode: rule\nallow-lan: true\n", {E::ReloadCore}},
        {"mode: rule\nsecret: x\n", {E::RestartCore}},
        {"external-controller: 127.0.0.1:9090\nallow-lan: false\n", {E::RestartCore}},
        {"{}\n", {E::ReloadCore}},
        {"ipv6: true\nmode: global\n", {E::ReloadCore, E::TrayMenu, E::TrayIcon}},
        // A tagged key is looked through for the match, but does not narrow like a plain one.
        {"!x mode: rule\n", {E::ReloadCore, E::TrayMenu, E::TrayIcon}},
        // The core moves its mixed port on reload: the desktop's proxy follows it.
        {"mixed-port: 7001\n", {E::ReloadCore, E::SystemProxyRefresh}},
        {"mixed-port: 7001\nallow-lan: true\n", {E::ReloadCore, E::SystemProxyRefresh}},
        {"mixed-port: 7001\nsecret: x\n", {E::RestartCore}},
    };
    for (const auto& [yaml, expected] : cases) {
        EXPECT_EQ(names(feat::effects::effects_of_ruruv_patch(mapping(yaml))), names(expected))
            << yaml;
    }

    tw_test::LogCapture log;
    (void)feat::effects::effects_of_ruruv_patch(mapping("ipv6: true\ntun: {}\n1: x\n"));
    const auto text = log.text();
    const auto first =
        text.find("Unregistered Ruruv configuration key String(\"ipv6\"); reloading configuration");
    const auto second = text.find("Unregistered Ruruv configuration key String(\"tun\")");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_TRUE(log.contains("Unregistered Ruruv configuration key Number(1)")) << text;
    EXPECT_EQ(log.count("Unregistered Ruruv configuration key"), 3u);
}

TEST(ListenerEffectResult, ConflictBecomesTheOutcomeAndProblemsTheirMessage) {
    using O = core::listener::ListenerProbeOutcome;
    auto ok = feat::effects::listener_effect_result(O::available());
    ASSERT_TRUE(ok.has_value());
    EXPECT_FALSE(ok->has_value());

    auto conflict = feat::effects::listener_effect_result(
        O::conflict(7897, core::listener::ListenerTransport::Udp));
    ASSERT_TRUE(conflict.has_value() && conflict->has_value());
    EXPECT_FALSE((*conflict)->saved);
    EXPECT_EQ((*conflict)->port, 7897);
    EXPECT_EQ((*conflict)->transport, core::listener::ListenerTransport::Udp);

    auto invalid = feat::effects::listener_effect_result(O::invalid(""));
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().chained(), "");
    O indeterminate;
    indeterminate.status = O::Status::Indeterminate;
    indeterminate.message = "probe failed";
    auto ind = feat::effects::listener_effect_result(indeterminate);
    ASSERT_FALSE(ind.has_value());
    EXPECT_EQ(ind.error().chained(), "probe failed");
}

}  // namespace
