#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/yaml.hpp"
#include "support/yaml_print.hpp"

namespace {

using base::YamlMapping;
using base::YamlSequence;
using base::YamlValue;

TEST(YamlValue, IntegersCompareByValueWhateverTheirConstructor) {
    EXPECT_EQ(YamlValue(5), YamlValue(5u));
    EXPECT_EQ(YamlValue(5LL), YamlValue(static_cast<unsigned long long>(5)));
    EXPECT_TRUE(YamlValue(5).is_u64());
    EXPECT_TRUE(YamlValue(-5).is_i64());
    EXPECT_FALSE(YamlValue(-5).is_u64());
    EXPECT_NE(YamlValue(5), YamlValue(5.0));
    EXPECT_NE(YamlValue(1), YamlValue(true));
    EXPECT_NE(YamlValue("1"), YamlValue(1));
}

TEST(YamlValue, TypedViewsRespectRanges) {
    YamlValue big(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(big.as_u64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(big.as_i64().has_value());
    EXPECT_DOUBLE_EQ(*big.as_f64(), 18446744073709551615.0);
    YamlValue neg(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(neg.as_i64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(neg.as_u64().has_value());
    EXPECT_FALSE(YamlValue(1.5).as_i64().has_value());
    EXPECT_FALSE(YamlValue("x").as_bool().has_value());
    EXPECT_EQ(YamlValue("x").as_str(), "x");
    EXPECT_FALSE(YamlValue(1).as_str().has_value());
    EXPECT_EQ(YamlValue(1).as_mapping(), nullptr);
    EXPECT_EQ(YamlValue(1).get("a"), nullptr);
    EXPECT_EQ(YamlValue::sequence().get(0), nullptr);
}

TEST(YamlValue, NanEqualsNanSoRoundTripsCompare) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(YamlValue(nan), YamlValue(nan));
    EXPECT_NE(YamlValue(nan), YamlValue(0.0));
}

TEST(YamlValue, CopiesAreDeepAndMovesEmptyTheSource) {
    YamlMapping inner;
    inner.insert("list", YamlValue(YamlSequence{1, 2, 3}));
    YamlValue original(std::move(inner));
    YamlValue copy = original;
    copy.get_mut("list")->as_sequence_mut()->push_back(4);
    EXPECT_EQ(original.get("list")->as_sequence()->size(), 3u);
    EXPECT_EQ(copy.get("list")->as_sequence()->size(), 4u);

    YamlValue moved = std::move(copy);
    EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.get("list")->as_sequence()->size(), 4u);
}

TEST(YamlValue, AssigningAChildToItsParentKeepsTheChild) {
    YamlValue v(YamlSequence{YamlValue(YamlSequence{"deep"}), 2});
    v = std::move(*v.get_mut(0));
    ASSERT_TRUE(v.is_sequence());
    EXPECT_EQ(*v.get(0), YamlValue("deep"));

    YamlValue w(YamlSequence{YamlValue(YamlSequence{"x"})});
    w = *w.get(0);  // copy from inside
    EXPECT_EQ(w, YamlValue(YamlSequence{"x"}));
}

TEST(YamlValue, UntaggedLooksThroughTags) {
    YamlValue t = YamlValue::tagged("!a", YamlValue::tagged("!b", 7));
    EXPECT_EQ(t.untagged(), YamlValue(7));
    EXPECT_EQ(t.as_tagged()->tag, "!a");
    EXPECT_NE(t, YamlValue::tagged("!x", YamlValue::tagged("!b", 7)));
}

TEST(YamlMapping, InsertKeepsOrderAndReplacesInPlace) {
    YamlMapping m;
    m.insert("b", 1);
    m.insert("a", 2);
    auto old = m.insert("b", 3);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(*old, YamlValue(1));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.entry(0).first, YamlValue("b"));
    EXPECT_EQ(m.entry(0).second, YamlValue(3));
    m["c"] = "new";
    EXPECT_EQ(m.entry(2).first, YamlValue("c"));
    EXPECT_TRUE(m.erase("b"));
    EXPECT_FALSE(m.erase("b"));
    EXPECT_EQ(m.entry(0).first, YamlValue("a"));
    EXPECT_EQ(m.entry(1).first, YamlValue("c"));
}

TEST(YamlMapping, AnyValueCanBeAKey) {
    YamlMapping m;
    m.insert(1, "int");
    m.insert("1", "string");
    m.insert(YamlValue(YamlSequence{1, 2}), "seq");
    m.insert(YamlValue(), "null");
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(*m.get(YamlValue(1)), YamlValue("int"));
    EXPECT_EQ(*m.get("1"), YamlValue("string"));
    EXPECT_EQ(*m.get(YamlValue(YamlSequence{1, 2})), YamlValue("seq"));
    EXPECT_EQ(*m.get(YamlValue()), YamlValue("null"));
    EXPECT_TRUE(m.erase(YamlValue(YamlSequence{1, 2})));
    EXPECT_EQ(m.entry(2).first, YamlValue());
}

TEST(YamlMapping, LargeMappingLookupsStayCorrectThroughEdits) {
    YamlMapping m;
    constexpr int n = 5000;
    for (int i = 0; i < n; ++i) m.insert("key" + std::to_string(i), i);
    for (int i = 0; i < n; i += 2) ASSERT_TRUE(m.erase("key" + std::to_string(i)));
    EXPECT_EQ(m.size(), static_cast<std::size_t>(n / 2));
    for (int i = 0; i < n; ++i) {
        const YamlValue* v = m.get("key" + std::to_string(i));
        if (i % 2 == 0) {
            ASSERT_EQ(v, nullptr) << i;
        } else {
            ASSERT_NE(v, nullptr) << i;
            ASSERT_EQ(*v, YamlValue(i));
        }
    }
    EXPECT_EQ(m.entry(0).first, YamlValue("key1"));
    // Copies carry a working index.
    YamlMapping copy = m;
    copy.insert("extra", true);
    EXPECT_EQ(*copy.get("key4999"), YamlValue(4999));
    EXPECT_EQ(copy.get("extra")->as_bool(), true);
    EXPECT_EQ(m.get("extra"), nullptr);
}

TEST(YamlMapping, PushBackKeepsTheFirstOfRepeatedKeysFindable) {
    YamlMapping m;
    for (int i = 0; i < 40; ++i) m.push_back("k" + std::to_string(i % 20), i);
    EXPECT_EQ(m.size(), 40u);
    EXPECT_EQ(*m.get("k3"), YamlValue(3));
    m.remove("k3");
    EXPECT_EQ(*m.get("k3"), YamlValue(23));
}

TEST(YamlMapping, EqualityIgnoresOrderButOrderedEqualDoesNot) {
    YamlMapping a{{"x", 1}, {"y", 2}};
    YamlMapping b{{"y", 2}, {"x", 1}};
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.ordered_equal(b));
    EXPECT_TRUE(a.ordered_equal(YamlMapping{{"x", 1}, {"y", 2}}));
    EXPECT_NE(a, (YamlMapping{{"x", 1}, {"y", 3}}));
    EXPECT_NE(a, (YamlMapping{{"x", 1}}));
}

TEST(YamlMapping, MutableIterationChangesValues) {
    YamlMapping m{{"a", 1}, {"b", 2}};
    for (auto&& [k, v] : m) v = YamlValue(std::string(*k.as_str()) + "!");
    EXPECT_EQ(*m.get("a"), YamlValue("a!"));
    EXPECT_EQ(*m.get("b"), YamlValue("b!"));
}

}  // namespace
