#include <gtest/gtest.h>

#include "cases.hpp"
#include "dravlin/models/rule.hpp"

namespace {

using namespace dravlin::models;

const cases::ReadWrite kRules = cases::via(read_rules, serialize_rules);
const cases::ReadWrite kRuleProviders = cases::via(read_rule_providers, serialize_rule_providers);

TEST(Rules, Replies) {
    cases::run(
        kRules,
        {
            {"{}", R"({"rules":[]})"},
            {R"({"rules":null})", "!invalid type: null, expected a sequence"},
            {R"({"rules":[],"other":{"a":1}})", R"({"rules":[]})"},
            {R"({"rules":[{"payload":"example.com"}]})",
             R"({"rules":[{"type":"Domain","index":0,"payload":"example.com","proxy":"","size":0}]})"},
            {R"({"rules":[{"type":"DomainSuffix","payload":"a","proxy":"P","size":-1,"index":3,"x":{"n":[1]}}]})",
             R"({"rules":[{"type":"DomainSuffix","index":3,"payload":"a","proxy":"P","size":-1,"x":{"n":[1]}}]})"},
            {R"({"rules":[{"size":2147483648}]})",
             "!invalid value: integer `2147483648`, expected i32"},
            {R"({"rules":[{"size":1.5}]})", "!invalid type: floating point `1.5`, expected i32"},
            {R"({"rules":[{"size":"1"}]})", "!invalid type: string \"1\", expected i32"},
            {R"({"rules":[{"index":null}]})", "!invalid type: null, expected i32"},
            {R"({"rules":[{"type":"GeoIP","type":"GeoIP"}]})", "!duplicate field `type`"},
            {R"({"rules":[{"e":1,"e":2}]})", R"(~"size":0,"e":2}]})"},
            {R"({"rules":[{"type":"domainsuffix"}]})", R"(~"type":"domainsuffix")"},
            {R"({"rules":[{"type":"GEOIP"}]})", R"(~"type":"GEOIP")"},
            {R"({"rules":[["Domain"]]})", "!invalid type: sequence, expected struct Rule"},
            {R"({"rules":[{"a":1},{"b":2}]})", R"(~"size":0,"a":1},{"type":"Domain")"},
            {R"([[{"payload":"x"}]])", R"(~"payload":"x")"},
            {"[]", R"({"rules":[]})"},
            {R"([[],[]])", "!trailing characters"},
            {R"({"rules":[],"rules":[]})", "!duplicate field `rules`"},
            {R"({"rules":[]} 1)", "!trailing characters"},
            {"\"rules\"", "!invalid type: string \"rules\", expected struct Rules"},
        });
}

TEST(RuleProviders, Replies) {
    const std::string defaults =
        R"({"behavior":"Domain","format":"YamlRule","name":"","ruleCount":0,"type":"Proxy","updatedAt":"",)"
        R"("vehicleType":"File"})";
    cases::run(
        kRuleProviders,
        {
            {"{}", R"({"providers":{}})"},
            {R"({"providers":{"p":{}}})", R"({"providers":{"p":)" + defaults + "}}"},
            {R"({"providers":{"p":{"behavior":"Classical","format":"MrsRule","name":"p","ruleCount":4294967295,)"
             R"("type":"Rule","updatedAt":"2024","vehicleType":"HTTP","extra":[1]}}})",
             R"({"providers":{"p":{"behavior":"Classical","format":"MrsRule","name":"p","ruleCount":4294967295,)"
             R"("type":"Rule","updatedAt":"2024","vehicleType":"HTTP","extra":[1]}}})"},
            {R"({"providers":{"p":{"vehicleType":"http","behavior":"ipcidr"}}})",
             R"(~"behavior":"ipcidr","format":"YamlRule")"},
            {R"({"providers":{"p":{"vehicleType":"http"}}})", R"(~"vehicleType":"http"})"},
            {R"({"providers":{"p":{"ruleCount":-1}}})",
             "!invalid value: integer `-1`, expected u32"},
            {R"({"providers":{"p":{"ruleCount":4294967296}}})",
             "!invalid value: integer `4294967296`, expected u32"},
            {R"({"providers":{"p":{"updatedAt":null}}})", "!invalid type: null, expected a string"},
            {R"({"providers":{"p":{"name":"1"},"p":{"name":"2"}}})", R"(~"name":"2")"},
            {R"({"providers":{"p":[]}})", "!invalid type: sequence, expected struct RuleProvider"},
            {R"({"providers":[]})", "!invalid type: sequence, expected a map"},
            {R"([])", R"({"providers":{}})"},
            {R"([{"p":{}}])", R"({"providers":{"p":)" + defaults + "}}"},
            {R"([{},1])", "!trailing characters"},
        });
    auto p = read_rule_providers(R"({"providers":{"a":{"name":"1"},"b":{},"a":{"name":"2"}}})");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->providers.size(), 2u);
    EXPECT_EQ(p->providers.find("a")->name, "2");
}

TEST(RuleType, EveryNameRoundTrips) {
    for (auto name : RuleTypeTraits::names) {
        auto t = RuleType::parse(name);
        EXPECT_NE(t.kind(), RuleType::Kind::Other) << name;
        EXPECT_EQ(t.name(), name);
    }
    EXPECT_EQ(RuleType::parse("DSCP"), RuleType::Kind::DSCP);
    EXPECT_EQ(RuleType::parse("NOT"), RuleType::Kind::NOT);
}

}  // namespace
