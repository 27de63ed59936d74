// The stand-in core's rules and rule providers, derived from a configuration as a core
// would load it, so GET /rules and GET /providers/rules answer what the file declares.
//
//  - "rules": each line "TYPE,payload,target[,option]" (or "MATCH,target") becomes a rule
//    {type, payload, proxy, size}, the type named as the core names it
//    ("DOMAIN-SUFFIX" -> "DomainSuffix"); a GEOIP or GEOSITE rule's size is 100 (the
//    entries of a stand-in list), every other size -1. For "AND", "OR", "NOT" and "SUB-RULE" the
//    payload is all between the first and the last comma.
//  - "rule-providers": {name, type "Rule", behavior, format, ruleCount, vehicleType,
//    updatedAt}; the count is the length of an inline "payload", else the provider's
//    "x-standin-rule-count", else 0. PUT /providers/rules/<name> refreshes `updatedAt`.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

struct CoreRules {
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    nlohmann::ordered_json providers = nlohmann::ordered_json::object();  // name -> provider
};

CoreRules derive_rules(const nlohmann::ordered_json& config);

// A rule line's comma-separated fields, each trimmed.
std::vector<std::string> split_commas(const std::string& line);
// ASCII upper case, as the core compares rule types.
std::string upper(std::string s);

// A time as Go's JSON writes one (RFC 3339, nanoseconds without trailing zeros), in UTC.
std::string go_time(std::chrono::system_clock::time_point at);
// The time stamp a refreshed provider reports, as the core writes it.
std::string now_rfc3339();

}  // namespace standin
