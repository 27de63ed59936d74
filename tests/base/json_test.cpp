#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json.hpp"
#include "base/json_surrogates.hpp"
#include "base/nesting.hpp"
#include "support/deep_values.hpp"
#include "support/yaml_print.hpp"

namespace {

using base::JsonValue;
using base::YamlMapping;
using base::YamlSequence;
using base::YamlValue;
namespace yaml = base::yaml;

TEST(JsonBridge, NumberKindsSurviveBothWays) {
    auto v = yaml::parse(
        "u: 18446744073709551615\ni: -9223372036854775808\nf: 1.5\nz: 0\ns: '12'\nb: true\nn: ~\n");
    ASSERT_TRUE(v);
    auto j = base::to_json(*v);
    ASSERT_TRUE(j);
    EXPECT_TRUE((*j)["u"].is_number_unsigned());
    EXPECT_EQ((*j)["u"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE((*j)["i"].is_number_integer());
    EXPECT_FALSE((*j)["i"].is_number_unsigned());
    EXPECT_EQ((*j)["i"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE((*j)["f"].is_number_float());
    EXPECT_TRUE((*j)["s"].is_string());
    EXPECT_EQ(
        j->dump(),
        R"({"u":18446744073709551615,"i":-9223372036854775808,"f":1.5,"z":0,"s":"12","b":true,"n":null})");
    EXPECT_EQ(base::from_json(*j), *v);

    // JSON signed integers that are not negative come back as the same YAML integer.
    JsonValue signed_five = JsonValue(static_cast<std::int64_t>(5));
    EXPECT_EQ(base::from_json(signed_five), YamlValue(5u));
}

TEST(JsonBridge, OrderIsKeptBothWays) {
    JsonValue j = JsonValue::parse(R"({"zeta": 1, "alpha": [ {"b": 1, "a": 2} ], "mid": {}})",
                                   nullptr, true, false);
    // ordered_json keeps insertion order; so must the YAML side.
    YamlValue v = *base::from_json(j);
    EXPECT_EQ(yaml::to_string(v), "zeta: 1\nalpha:\n- b: 1\n  a: 2\nmid: {}\n");
    EXPECT_EQ(base::to_json(v)->dump(), j.dump());
}

TEST(JsonBridge, KeysAndTagsWithoutAPlainJsonForm) {
    YamlMapping m;
    m.insert(1, "int");
    m.insert(true, "bool");
    m.insert(-2.5, "float");
    auto j = base::to_json(YamlValue(m));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->dump(), R"({"1":"int","true":"bool","-2.5":"float"})");

    for (const YamlValue& bad_key :
         {YamlValue(), YamlValue(YamlSequence{1}), YamlValue::mapping()}) {
        YamlMapping bad;
        bad.insert(bad_key, 1);
        YamlMapping outer;
        outer.insert("nested", YamlValue(std::move(bad)));
        auto r = base::to_json(YamlValue(std::move(outer)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "key must be a string");
    }

    auto tagged = base::to_json(YamlValue::tagged("!Point", YamlValue(YamlMapping{{"x", 1}})));
    EXPECT_EQ(tagged->dump(), R"({"!Point":{"x":1}})");
    EXPECT_EQ(base::to_json(YamlValue(std::numeric_limits<double>::infinity()))->dump(), "null");
}

// Either way, a value past the nesting limit is refused without being walked through; one at
// it converts. A tag adds no level, as in the YAML reader.
TEST(JsonBridge, ConversionsHoldTheNestingLimit) {
    const std::size_t limit = base::kMaxNesting;
    for (bool mappings : {false, true}) {
        SCOPED_TRACE(mappings ? "mappings" : "sequences");
        for (std::size_t levels : {limit, limit + 1, std::size_t{100000}}) {
            SCOPED_TRACE(levels);
            YamlValue yaml = tw_test::deep_yaml(levels, mappings);
            const JsonValue json = tw_test::deep_json(levels, mappings);
            auto to = base::to_json(yaml);
            auto from = base::from_json(json);
            if (levels <= limit) {
                ASSERT_TRUE(to) << to.error().message();
                EXPECT_EQ(to->dump(),
                          (mappings ? tw_test::deep_objects : tw_test::deep_arrays)(levels));
                ASSERT_TRUE(from) << from.error().message();
                EXPECT_EQ(*from, yaml);
                auto tagged = base::to_json(YamlValue::tagged("!t", yaml));
                EXPECT_TRUE(tagged) << tagged.error().message();
            } else {
                ASSERT_FALSE(to);
                EXPECT_EQ(to.error().message(), "value is nested deeper than 128 levels");
                ASSERT_FALSE(from);
                EXPECT_EQ(from.error().message(), "value is nested deeper than 128 levels");
            }
            tw_test::unnest(yaml);
        }
    }
}

// The bridge tells a frame too deep by this count before reading it: brackets in strings,
// escaped quotes included, are no levels.
TEST(JsonNesting, CountsTheBracketsOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t nesting;
    };
    const Case cases[] = {
        {"", 0},
        {"7", 0},
        {"[]", 1},
        {R"({"a": [1, {"b": []}], "c": [[]]})", 4},
        {R"(["[[[", "{{"])", 1},
        {R"(["\"[[", "]"])", 1},
        {R"(["\\", [[]]])", 3},
        {R"(["\\\"[", [[]]])", 3},
        {R"([["unterminated [[[)", 2},
        {"]]][[", 2},
        {"[[[[[[[[[[", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base::json::nesting(c.text), c.nesting);
    }
    // The count stops one past the cap, so a huge text costs no more than that.
    EXPECT_EQ(base::json::nesting(tw_test::deep_arrays(100000)), base::kMaxNesting + 1);
    EXPECT_EQ(base::json::nesting(tw_test::deep_objects(100000), 3), 4u);
    EXPECT_EQ(base::json::nesting(tw_test::deep_objects(base::kMaxNesting)), base::kMaxNesting);
}

TEST(JsonStrict, ParsesAndKeepsOrder) {
    auto j = base::json::parse_strict(R"({"b": [1, -2, 3.5, "x", null, true], "a": {"n": {}}})");
    ASSERT_TRUE(j) << j.error().message();
    EXPECT_EQ(j->dump(), R"({"b":[1,-2,3.5,"x",null,true],"a":{"n":{}}})");
    EXPECT_TRUE((*j)["b"][0].is_number_unsigned());
    EXPECT_TRUE((*j)["b"][1].is_number_integer());
    auto scalar = base::json::parse_strict("  \"just text\" ");
    ASSERT_TRUE(scalar);
    EXPECT_EQ(*scalar, JsonValue("just text"));
}

TEST(JsonStrict, RepeatedKeysAndBadTextAreErrors) {
    struct Case {
        const char* text;
        const char* fragment;
    };
    const Case cases[] = {
        {R"({"a": 1, "a": 2})", "duplicate key \"a\""},
        {R"({"outer": {"x": 1, "y": 2, "x": 3}})", "duplicate key \"x\""},
        {R"([{"k": 1}, {"k": 2, "k": 2}])", "duplicate key \"k\""},
        {R"({"a": 1,})", "parse error"},
        {"", "parse error"},
        {"{} {}", "parse error"},
        {"[1, 2", "parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto j = base::json::parse_strict(c.text);
        ASSERT_FALSE(j);
        EXPECT_NE(j.error().message().find(c.fragment), std::string::npos) << j.error().message();
    }
    // The same key in sibling objects is fine.
    EXPECT_TRUE(base::json::parse_strict(R"([{"k": 1}, {"k": 2}])"));
    EXPECT_FALSE(base::json::parse_strict(std::string(600, '[') + std::string(600, ']')));
}

// A lone surrogate's escape, and only that, becomes U+FFFD's, so that the text reads; a
// pair, an escaped backslash and text outside strings stay as they are.
TEST(JsonLoneSurrogates, OnlyLoneOnesInStringsAreReplaced) {
    struct Case {
        const char* text;
        const char* replaced;  // nullptr: left as it is
    };
    const Case cases[] = {
        {R"(["a\ud800"])", R"(["a\ufffd"])"},
        {R"(["\uDBFFx"])", R"(["\ufffdx"])"},
        {R"(["\udc00"])", R"(["\ufffd"])"},
        {R"(["\uDFFF"])", R"(["\ufffd"])"},
        {R"(["\udc00\ud800"])", R"(["\ufffd\ufffd"])"},
        {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
        {R"(["\ud800\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
        {R"({"\ud800":"\\ud800\ud800"})", R"({"\ufffd":"\\ud800\ufffd"})"},
        {R"(["\ud83d\ude00", "\\ud800", "\"\ud8"])", nullptr},
        {R"(\ud800)", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto out = base::json::replace_lone_surrogates(c.text);
        if (!c.replaced) {
            EXPECT_FALSE(out) << *out;
            continue;
        }
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, c.replaced);
        EXPECT_TRUE(nlohmann::json::accept(*out));
    }
}

// Reading straight into a YAML value gives what the JSON value and its conversion give,
// errors included, and counts the nesting.
TEST(JsonStrict, StraightIntoYamlMatchesTheJsonValue) {
    const std::string texts[] = {
        R"({"b": [1, -2, 3.5, "x\u00e9", null, true, false], "a": {"n": {}, "e": []}})",
        R"(["18446744073709551615", 18446744073709551615, -9223372036854775808, 1e2, -0])",
        R"("text")",
        "7",
        R"({"a": 1, "a": 2})",
        R"([{"k": 1}, {"k": 2, "k": 2}])",
        R"({"a": 1e400})",
        R"({"a": 1,})",
        "{} {}",
        "",
        std::string(600, '[') + std::string(600, ']'),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto j = base::json::parse_strict(text);
        std::size_t depth = 99;
        auto y = base::json::parse_strict_yaml(text, &depth);
        ASSERT_EQ(j.has_value(), y.has_value());
        if (!j) {
            EXPECT_EQ(y.error().message(), j.error().message());
            continue;
        }
        EXPECT_EQ(*y, base::from_json(*j));
        if (y->is_mapping()) {
            EXPECT_TRUE(y->as_mapping()->ordered_equal(*base::from_json(*j)->as_mapping()));
        }
    }
    std::size_t depth = 0;
    ASSERT_TRUE(base::json::parse_strict_yaml(R"([1, {"a": [[]]}, []])", &depth));
    EXPECT_EQ(depth, 4u);
    ASSERT_TRUE(base::json::parse_strict_yaml("1", &depth));
    EXPECT_EQ(depth, 0u);
}

}  // namespace
