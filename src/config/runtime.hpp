// The runtime record: the last generated core configuration, the profile's own top-level
// keys, the enhancement items' log lines and the DNS-override decision. Memory only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/yaml.hpp"
#include "config/dns.hpp"

namespace config::runtime {

// Per item uid, its (level, message) lines.
using RuntimeLogs =
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>;

struct IRuntime {
    static constexpr std::string_view kTypeName = "app_lib::config::runtime::IRuntime";
    std::optional<base::YamlMapping> config;
    std::unordered_set<std::string> existing_keys;
    RuntimeLogs item_logs;
    std::optional<dns::DnsOverrideDecision> dns_decision;
};

}  // namespace config::runtime
