// The profile's DNS policy fingerprint, the TUN DNS defaults and the DNS override file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/yaml.hpp"

namespace enhance {

inline constexpr std::array<std::string_view, 3> DNS_POLICY_KEYS = {
    "proxy-server-nameserver", "proxy-server-nameserver-policy", "nameserver-policy"};

// SHA-256 over the uid, a zero byte and the compact, key-sorted JSON of the profile's
// non-empty policy keys; none when it has none.
base::Result<std::optional<std::string>> dns_policy_fingerprint(std::string_view profile_uid,
                                                                const base::YamlMapping& config);

base::YamlMapping ensure_tun_dns(base::YamlMapping config, bool tun_enabled);

// The configuration with the override applied, and what the override put in ("hosts",
// then "dns").
std::pair<base::YamlMapping, base::YamlMapping> apply_dns_override(base::YamlMapping config,
                                                                   base::YamlMapping override_file);

}  // namespace enhance
