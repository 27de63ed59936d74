// Rules (GET /rules) and rule providers (GET /providers/rules).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/models/open_enum.hpp"
#include "dravlin/models/provider.hpp"
#include "dravlin/models/shape.hpp"

namespace dravlin::models {

struct RuleTypeTraits {
    enum class Kind {
        Domain,
        DomainSuffix,
        DomainKeyword,
        DomainRegex,
        DomainWildcard,
        GeoSite,
        GeoIP,
        SrcGeoIP,
        IPASN,
        SrcIPASN,
        IPCIDR,
        SrcIPCIDR,
        IPSuffix,
        SrcIPSuffix,
        SrcPort,
        DstPort,
        InPort,
        DSCP,
        InUser,
        InName,
        InType,
        ProcessName,
        ProcessPath,
        ProcessNameRegex,
        ProcessPathRegex,
        ProcessNameWildcard,
        ProcessPathWildcard,
        Match,
        RuleSet,
        Network,
        Uid,
        SubRules,
        AND,
        OR,
        NOT,
        Other
    };
    static constexpr auto names = std::to_array<std::string_view>({"Domain",
                                                                   "DomainSuffix",
                                                                   "DomainKeyword",
                                                                   "DomainRegex",
                                                                   "DomainWildcard",
                                                                   "GeoSite",
                                                                   "GeoIP",
                                                                   "SrcGeoIP",
                                                                   "IPASN",
                                                                   "SrcIPASN",
                                                                   "IPCIDR",
                                                                   "SrcIPCIDR",
                                                                   "IPSuffix",
                                                                   "SrcIPSuffix",
                                                                   "SrcPort",
                                                                   "DstPort",
                                                                   "InPort",
                                                                   "DSCP",
                                                                   "InUser",
                                                                   "InName",
                                                                   "InType",
                                                                   "ProcessName",
                                                                   "ProcessPath",
                                                                   "ProcessNameRegex",
                                                                   "ProcessPathRegex",
                                                                   "ProcessNameWildcard",
                                                                   "ProcessPathWildcard",
                                                                   "Match",
                                                                   "RuleSet",
                                                                   "Network",
                                                                   "Uid",
                                                                   "SubRules",
                                                                   "AND",
                                                                   "OR",
                                                                   "NOT"});
};
using RuleType = OpenEnum<RuleTypeTraits>;

struct RuleBehaviorTraits {
    enum class Kind { Domain, IPCIDR, Classical, Other };
    static constexpr std::array<std::string_view, 3> names{"Domain", "IPCIDR", "Classical"};
};
using RuleBehavior = OpenEnum<RuleBehaviorTraits>;

struct RuleFormatTraits {
    enum class Kind { YamlRule, TextRule, MrsRule, Other };
    static constexpr std::array<std::string_view, 3> names{"YamlRule", "TextRule", "MrsRule"};
};
using RuleFormat = OpenEnum<RuleFormatTraits>;

struct Rule {
    RuleType type;
    std::int32_t index = 0;
    std::string payload;
    std::string proxy;
    std::int32_t size = 0;
    json::ExtraFields extra_fields;

    friend bool operator==(const Rule&, const Rule&) = default;
};

struct Rules {
    std::vector<Rule> rules;
    friend bool operator==(const Rules&, const Rules&) = default;
};

struct RuleProvider {
    RuleBehavior behavior;
    RuleFormat format;
    std::string name;
    std::uint32_t rule_count = 0;
    ProviderType type;
    std::string updated_at;  // the core's time stamp, never parsed
    VehicleType vehicle_type;
    json::ExtraFields extra_fields;

    friend bool operator==(const RuleProvider&, const RuleProvider&) = default;
};

struct RuleProviders {
    json::KeyedMap<RuleProvider> providers;
    friend bool operator==(const RuleProviders&, const RuleProviders&) = default;
};

base::Result<Rules> read_rules(std::string_view body);
base::Result<RuleProviders> read_rule_providers(std::string_view body);
std::string serialize_rules(const Rules& rules);
std::string serialize_rule_providers(const RuleProviders& providers);

// The interface forms' shapes, from the tables that write them.
template <>
Shape shape_of<Rules>();
template <>
Shape shape_of<RuleProviders>();

}  // namespace dravlin::models
