// The records that travel through the enhancement chain: chain items and their content,
// item log lines, and the result of one chain run.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/yaml.hpp"
#include "config/dns_settings.hpp"

namespace enhance {

// The prepend/append/delete content of a rules, proxies or groups edit item.
struct SeqMap {
    std::vector<base::YamlValue> prepend;
    std::vector<base::YamlValue> append;
    std::vector<std::string> delete_;
};

struct MergeContent {
    base::YamlMapping mapping;
};
struct ScriptContent {
    std::string text;
};
struct RulesContent {
    SeqMap edits;
};
struct ProxiesContent {
    SeqMap edits;
};
struct GroupsContent {
    SeqMap edits;
};

using ChainContent =
    std::variant<MergeContent, ScriptContent, RulesContent, ProxiesContent, GroupsContent>;

struct ChainItem {
    std::string uid;
    ChainContent content;
};

struct LogLine {
    std::string level;
    std::string message;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

using ItemLog = std::vector<LogLine>;
// Per item uid, what that item reported in this run.
using ItemLogs = std::map<std::string, ItemLog>;

using ::config::dns::DnsOverrideDecision;

// What one chain run hands back; the runtime record keeps all four.
struct ChainResult {
    base::YamlMapping config;
    std::set<std::string> existing_keys;
    ItemLogs logs;
    DnsOverrideDecision dns_decision;
};

}  // namespace enhance
