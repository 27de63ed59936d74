#include "rules.hpp"

#include <chrono>
#include <map>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/text.hpp"

namespace standin {

namespace {

using json = nlohmann::ordered_json;

const std::map<std::string, std::string> kRuleClassNames = {
    {"DOMAIN", "Domain"},
    {"DOMAIN-SUFFIX", "DomainSuffix"},
    {"DOMAIN-KEYWORD", "DomainKeyword"},
    {"DOMAIN-REGEX", "DomainRegex"},
    {"DOMAIN-WILDCARD", "DomainWildcard"},
    {"GEOSITE", "GeoSite"},
    {"GEOIP", "GeoIP"},
    {"SRC-GEOIP", "SrcGeoIP"},
    {"IP-ASN", "IPASN"},
    {"SRC-IP-ASN", "SrcIPASN"},
    {"IP-CIDR", "IPCIDR"},
    {"IP-CIDR6", "IPCIDR"},
    {"SRC-IP-CIDR", "SrcIPCIDR"},
    {"IP-SUFFIX", "IPSuffix"},
    {"SRC-IP-SUFFIX", "SrcIPSuffix"},
    {"SRC-PORT", "SrcPort"},
    {"DST-PORT", "DstPort"},
    {"IN-PORT", "InPort"},
    {"DSCP", "DSCP"},
    {"IN-USER", "InUser"},
    {"IN-NAME", "InName"},
    {"IN-TYPE", "InType"},
    {"PROCESS-NAME", "ProcessName"},
    {"PROCESS-PATH", "ProcessPath"},
    {"PROCESS-NAME-REGEX", "ProcessNameRegex"},
    {"PROCESS-PATH-REGEX", "ProcessPathRegex"},
    {"PROCESS-NAME-WILDCARD", "ProcessNameWildcard"},
    {"PROCESS-PATH-WILDCARD", "ProcessPathWildcard"},
    {"MATCH", "Match"},
    {"RULE-SET", "RuleSet"},
    {"NETWORK", "Network"},
    {"UID", "Uid"},
    {"SUB-RULE", "SubRules"},
    {"AND", "AND"},
    {"OR", "OR"},
    {"NOT", "NOT"},
};

constexpr std::int64_t kGeoListSize = 100;

std::string trimmed(std::string_view s) {
    return std::string(base::text::trim_ascii(s));
}

bool is_option(const std::string& field) {
    return field == "no-resolve" || field == "src";
}

std::string behavior_name(const std::string& b) {
    if (b == "ipcidr") return "IPCIDR";
    if (b == "classical") return "Classical";
    return "Domain";
}

std::string format_name(const std::string& f) {
    if (f == "text") return "TextRule";
    if (f == "mrs") return "MrsRule";
    return "YamlRule";
}

std::string vehicle_name(const std::string& t) {
    if (t == "http") return "HTTP";
    if (t == "inline") return "Inline";
    return "File";
}

}  // namespace

std::vector<std::string> split_commas(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto comma = line.find(',', start);
        out.push_back(trimmed(std::string_view(line).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string go_time(std::chrono::system_clock::time_point at) {
    const auto ns = std::chrono::floor<std::chrono::nanoseconds>(at);
    const auto s = std::chrono::floor<std::chrono::seconds>(ns);
    std::string fraction = fmt::format("{:09}", (ns - s).count());
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}{}{}Z", s, fraction.empty() ? "" : ".", fraction);
}

std::string now_rfc3339() {
    return go_time(std::chrono::system_clock::now());
}

CoreRules derive_rules(const json& config) {
    CoreRules out;
    if (!config.is_object()) return out;
    if (config.contains("rule-providers") && config["rule-providers"].is_object()) {
        for (const auto& [name, def] : config["rule-providers"].items()) {
            if (!def.is_object()) continue;
            std::int64_t count = 0;
            if (def.contains("payload") && def["payload"].is_array()) {
                count = static_cast<std::int64_t>(def["payload"].size());
            } else if (def.contains("x-standin-rule-count") &&
                       def["x-standin-rule-count"].is_number_integer()) {
                count = def["x-standin-rule-count"].get<std::int64_t>();
            }
            out.providers[name] = {{"behavior", behavior_name(def.value("behavior", ""))},
                                   {"format", format_name(def.value("format", ""))},
                                   {"name", name},
                                   {"ruleCount", count},
                                   {"type", "Rule"},
                                   {"updatedAt", now_rfc3339()},
                                   {"vehicleType", vehicle_name(def.value("type", ""))}};
        }
    }
    if (!config.contains("rules") || !config["rules"].is_array()) return out;
    for (const auto& entry : config["rules"]) {
        if (!entry.is_string()) continue;
        const std::string line = entry.get<std::string>();
        auto fields = split_commas(line);
        if (fields.size() < 2) continue;
        if (fields.size() > 2 && is_option(fields.back())) fields.pop_back();
        const std::string kind = upper(fields.front());
        auto known = kRuleClassNames.find(kind);
        std::string type = known == kRuleClassNames.end() ? fields.front() : known->second;
        std::string payload;
        std::string proxy = fields.back();
        if (kind == "MATCH") {
            payload.clear();
        } else if (kind == "AND" || kind == "OR" || kind == "NOT" || kind == "SUB-RULE") {
            auto first = line.find(',');
            auto last = line.rfind(',');
            payload = trimmed(std::string_view(line).substr(first + 1, last - first - 1));
        } else if (fields.size() >= 3) {
            payload = fields[1];
        }
        // Only geo rules report a size: the entries of their database's list.
        const std::int64_t size = kind == "GEOIP" || kind == "GEOSITE" ? kGeoListSize : -1;
        out.rules.push_back(
            {{"type", type}, {"payload", payload}, {"proxy", proxy}, {"size", size}});
    }
    return out;
}

}  // namespace standin
