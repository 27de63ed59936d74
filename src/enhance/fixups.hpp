// The last touches before the core gets the configuration: the built-in step, the LAN
// bind fix, group member clean-up, key order and the tunnels check.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/yaml.hpp"

namespace enhance {

// With the flag on: top-level keys lower-cased and a hysteria proxy's string "alpn"
// turned into a one-element list.
base::YamlMapping builtin_hy_alpn(base::YamlMapping config, bool enabled);

// With "allow-lan" on, a loopback "bind-address" would keep the LAN out: it becomes "*".
base::YamlMapping fix_lan_bind_address(base::YamlMapping config);
bool is_loopback_bind_address(std::string_view address);

// Group members that name no proxy, group, provider or built-in go.
base::YamlMapping clean_group_references(base::YamlMapping config);

// Head keys first, tail keys last, the rest in between.
base::YamlMapping sort_keys(base::YamlMapping config);

// A tunnel's "proxy" that names nothing known is dropped.
void check_tunnels(base::YamlMapping& config);
void collect_named_entries(const base::YamlMapping& config, std::string_view key,
                           std::set<std::string, std::less<>>& names);

}  // namespace enhance
