#include <gtest/gtest.h>

#include <string>

#include "base/yaml.hpp"
#include "support/yaml_print.hpp"

namespace {

using base::YamlValue;
namespace yaml = base::yaml;

YamlValue merged(std::string_view text) {
    auto v = yaml::parse(text);
    EXPECT_TRUE(v) << v.error().message();
    if (!v) return {};
    auto st = yaml::apply_merge(*v);
    EXPECT_TRUE(st) << st.error().message();
    return *v;
}

std::string merge_error(std::string_view text) {
    auto v = yaml::parse(text);
    EXPECT_TRUE(v) << v.error().message();
    if (!v) return {};
    auto st = yaml::apply_merge(*v);
    EXPECT_FALSE(st) << text;
    return st ? std::string() : st.error().message();
}

TEST(YamlMerge, MappingAddsOnlyMissingKeysAndKeepsOrder) {
    YamlValue v = merged(
        "base: &b {type: ss, port: 1, udp: true}\n"
        "node:\n  name: n\n  <<: *b\n  port: 443\n");
    auto expected = yaml::parse("{name: n, port: 443, type: ss, udp: true}");
    const base::YamlMapping& node = *v.get("node")->as_mapping();
    EXPECT_TRUE(node.ordered_equal(*expected->as_mapping())) << yaml::to_string(*v.get("node"));
    EXPECT_FALSE(node.contains("<<"));
}

TEST(YamlMerge, SequenceOfMappingsEarlierOnesWin) {
    YamlValue v = merged(
        "a: &a {x: 1, y: 1}\n"
        "b: &b {y: 2, z: 2}\n"
        "c: {<<: [*a, *b], z: 3}\n");
    EXPECT_EQ(*v.get("c"), *yaml::parse("{x: 1, y: 1, z: 3}"));
}

TEST(YamlMerge, WorksInsideSequencesTagsAndNestedMerges) {
    YamlValue v = merged(
        "base: &base {udp: true}\n"
        "mid: &mid {<<: *base, cipher: none}\n"
        "proxies:\n"
        "  - {name: a, <<: *mid}\n"
        "  - !wrapped {name: b, <<: *base}\n"
        "deep: {inner: {<<: {k: v}}}\n");
    EXPECT_EQ(*v.get("proxies")->get(0), *yaml::parse("{name: a, cipher: none, udp: true}"));
    EXPECT_EQ(v.get("proxies")->get(1)->untagged(), *yaml::parse("{name: b, udp: true}"));
    EXPECT_EQ(*v.get("deep"), *yaml::parse("{inner: {k: v}}"));
    EXPECT_EQ(*v.get("mid"), *yaml::parse("{cipher: none, udp: true}"));
    EXPECT_EQ(yaml::to_string(v).find("<<"), std::string::npos);
}

TEST(YamlMerge, QuotedMergeKeyIsStillAMergeKey) {
    // Once read, a quoted "<<" is the same string key.
    YamlValue v = merged("m: {'<<': {a: 1}}\n");
    EXPECT_EQ(*v.get("m"), *yaml::parse("{a: 1}"));
}

TEST(YamlMerge, InvalidMergeValuesAreErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"m: {<<: 1}", "expected a mapping or list of mappings for merging, but found scalar"},
        {"m: {<<: ~}", "expected a mapping or list of mappings for merging, but found scalar"},
        {"m: {<<: [{a: 1}, 2]}", "expected a mapping for merging, but found scalar"},
        {"m: {<<: [[{a: 1}]]}", "expected a mapping for merging, but found sequence"},
        {"m: {<<: !t {a: 1}}", "unexpected tagged value in merge"},
        {"m: [{<<: [!t {a: 1}]}]", "unexpected tagged value in merge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(merge_error(c.text), c.message);
    }
}

TEST(YamlMerge, NoMergeKeysLeavesTheValueAlone) {
    auto v = yaml::parse("a: [1, {b: 2}]\nc: x\n");
    YamlValue before = *v;
    ASSERT_TRUE(yaml::apply_merge(*v));
    EXPECT_TRUE(v->as_mapping()->ordered_equal(*before.as_mapping()));
}

}  // namespace
