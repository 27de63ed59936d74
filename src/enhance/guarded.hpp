// The core settings template merged into the profile, and the settings-owned values that
// merge and script items may not change: snapshot, per-item comparison, notice, restore.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.hpp"

namespace enhance {

// The pipe key is never in the template, so a guarded restore removes it wherever it appears.
inline constexpr auto GUARDED_TEMPLATE_KEYS = std::to_array<std::string_view>({
    "external-controller",
    "external-controller-unix",
    "external-controller-pipe",
    "external-controller-cors",
    "secret",
    "mixed-port",
    "socks-port",
    "port",
    "mode",
    "allow-lan",
    "log-level",
    "ipv6",
    "unified-delay",
});

inline constexpr std::array<std::string_view, 9> TEMPLATE_TUN_KEYS = {
    "stack",
    "device",
    "auto-route",
    "route-exclude-address",
    "auto-detect-interface",
    "dns-hijack",
    "dns-mode",
    "strict-route",
    "mtu",
};

// The guarded values of a configuration; also a view of a configuration restricted to a
// snapshot's keys.
struct GuardedFields {
    base::YamlMapping template_keys;
    base::YamlMapping tun;
    base::YamlMapping dns;
    std::optional<base::YamlValue> hosts;
};

base::YamlMapping merge_ruruv_template(base::YamlMapping config, base::YamlMapping tmpl,
                                       bool socks_enabled, bool http_enabled,
                                       bool external_controller_enabled);

// "enable" and the TUN keys the template's "tun" mapping sets.
std::vector<base::YamlValue> template_tun_keys(const base::YamlMapping& tmpl);

base::YamlMapping guarded_template_keys(const base::YamlMapping& m);
base::YamlMapping guarded_tun_keys(const base::YamlMapping& m,
                                   const std::vector<base::YamlValue>& keys);
// Moves the "dns" mapping out, leaving an empty one in its place.
base::YamlMapping take_dns_section(base::YamlMapping& m);

GuardedFields snapshot_guarded_fields(const base::YamlMapping& config,
                                      const std::vector<base::YamlValue>& tun_keys,
                                      base::YamlMapping applied_override);
GuardedFields view_guarded_fields(const GuardedFields& snapshot, const base::YamlMapping& config);
// Keys that changed between before and after and whose new value is not the guarded one.
std::vector<std::string> collect_discarded_keys(const GuardedFields& snapshot,
                                                const GuardedFields& before,
                                                const GuardedFields& after);
base::YamlMapping restore_guarded_fields(GuardedFields snapshot, base::YamlMapping config);

// The in-app notice of keys the settings kept: a changed, non-empty list is left for the
// interface to fetch and announced once (through config::announce).
void notify_discarded_keys(std::vector<std::string> keys);
// The interface's fetch: the pending key list, cleared.
std::optional<std::string> take_discarded_keys_notice();

inline constexpr std::string_view kDiscardedKeysNotice = "enhance::discarded_keys";
}  // namespace enhance
