#include <gtest/gtest.h>

#include <string>

#include "dravlin/json_reader.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/json_writer.hpp"

namespace {

using dravlin::json::Reader;
using dravlin::json::Writer;

std::string unsigned_result(std::string_view text, std::uint64_t max, std::string_view name) {
    Reader r(text);
    auto v = r.read_unsigned(max, name);
    return v ? std::to_string(*v) : v.error().message();
}

std::string signed_result(std::string_view text) {
    Reader r(text);
    auto v = r.read_signed(INT64_MIN, INT64_MAX, "i64");
    return v ? std::to_string(*v) : v.error().message();
}

TEST(JsonReader, IntegersAreExactInFormAndRange) {
    struct {
        const char* text;
        const char* u16;
        const char* i64;
    } table[] = {
        {"0", "0", "0"},
        {"65535", "65535", "65535"},
        {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5", "65536"},
        {"-1", "invalid value: integer `-1`, expected u16 at line 1 column 2", "-1"},
        {"-0", "invalid value: integer `-0`, expected u16 at line 1 column 2", "0"},
        {"7890.0", "invalid type: floating point `7890.0`, expected u16 at line 1 column 6",
         "invalid type: floating point `7890.0`, expected i64 at line 1 column 6"},
        {"1e3", "invalid type: floating point `1e3`, expected u16 at line 1 column 3",
         "invalid type: floating point `1e3`, expected i64 at line 1 column 3"},
        {"9223372036854775807", "invalid value: integer `9223372036854775807`, expected u16 at line 1 column 19",
         "9223372036854775807"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u16 at line 1 column 19",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u16 at line 1 column 20",
         "-9223372036854775808"},
        {"-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected u16 at line 1 column 20",
         "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20"},
        {"\"5\"", "invalid type: string \"5\", expected u16 at line 1 column 3",
         "invalid type: string \"5\", expected i64 at line 1 column 3"},
        {"null", "invalid type: null, expected u16 at line 1 column 4",
         "invalid type: null, expected i64 at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected u16 at line 1 column 1",
         "invalid type: sequence, expected i64 at line 1 column 1"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unsigned_result(c.text, 65535, "u16"), c.u16);
        EXPECT_EQ(signed_result(c.text), c.i64);
    }
    EXPECT_EQ(unsigned_result("18446744073709551615", UINT64_MAX, "u64"), "18446744073709551615");
    EXPECT_EQ(unsigned_result("18446744073709551616", UINT64_MAX, "u64"),
              "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20");
}

TEST(JsonReader, ObjectWalkReportsStructureErrors) {
    const std::pair<const char*, const char*> table[] = {
        {R"({"a":1 "b":2})", "expected `,` or `}`"},
        {R"({"a":1,})", "trailing comma"},
        {R"({"a" 1})", "expected `:`"},
        {R"({1:2})", "key must be a string"},
        {R"({"a":1)", "EOF while parsing an object"},
        {R"({"a":)", "EOF while parsing a value"},
        {R"({"a":tru})", "syntax error: invalid literal"},
        {R"({"a":"\x"})", "syntax error: invalid string: forbidden character after backslash"},
    };
    for (const auto& [text, want] : table) {
        SCOPED_TRACE(text);
        Reader r(text);
        ASSERT_TRUE(r.begin_object("struct X"));
        bool first = true;
        std::string error;
        while (error.empty()) {
            auto more = r.next_key(first);
            if (!more) {
                error = more.error().message();
                break;
            }
            if (!*more) {
                auto end = r.end_object();
                error = end ? "" : end.error().message();
                break;
            }
            if (auto s = r.colon(); !s) error = s.error().message();
            else if (auto v = r.skip_value(); !v) error = v.error().message();
        }
        EXPECT_TRUE(error.starts_with(want)) << error;
    }
}

TEST(JsonReader, KeysAreUnescapedBeforeUse) {
    Reader r(R"({"\u006eame\n":1})");
    ASSERT_TRUE(r.begin_object("map"));
    bool first = true;
    auto more = r.next_key(first);
    ASSERT_TRUE(more && *more);
    EXPECT_EQ(r.key(), "name\n");
}

TEST(JsonReader, NestingLimitCountsArraysAndObjects) {
    std::string ok = std::string(128, '[') + std::string(128, ']');
    std::string deep = std::string(129, '[') + std::string(129, ']');
    nlohmann::ordered_json v;
    EXPECT_TRUE(Reader(ok).read_value(v));
    Reader r(deep);
    auto s = r.read_value(v);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message().starts_with("recursion limit exceeded"));
    const std::string objects(200, '{');
    Reader skip(objects);
    EXPECT_FALSE(skip.skip_value());
    // A depth far beyond the limit fails without exhausting the stack.
    const std::string arrays(1'000'000, '[');
    Reader huge(arrays);
    EXPECT_FALSE(huge.skip_value());
}

TEST(JsonReader, GenericValuesKeepTheirKindAndLastKey) {
    Reader r(R"({"i":-3,"u":18446744073709551615,"f":1.5,"s":"x\u00e9","n":null,"a":[true,{}],"i":4})");
    nlohmann::ordered_json v;
    ASSERT_TRUE(r.read_value(v));
    ASSERT_TRUE(r.finish());
    EXPECT_TRUE(v["u"].is_number_unsigned());
    EXPECT_TRUE(v["f"].is_number_float());
    Writer w;
    w.value(v);
    EXPECT_EQ(w.take(), R"({"i":4,"u":18446744073709551615,"f":1.5,"s":"xé","n":null,"a":[true,{}]})");
    EXPECT_FALSE(Reader("1e999").skip_value());
}

TEST(JsonReader, OnlyWhiteSpaceMayFollow) {
    Reader a(" {} \n\t");
    ASSERT_TRUE(a.skip_value());
    EXPECT_TRUE(a.finish());
    Reader b("{} x");
    ASSERT_TRUE(b.skip_value());
    auto s = b.finish();
    ASSERT_FALSE(s);
    EXPECT_FALSE(s.error().message().empty());
    Reader c("{}{}");
    ASSERT_TRUE(c.skip_value());
    ASSERT_FALSE(c.finish());
}

TEST(JsonWriter, EscapesAndSeparators) {
    Writer w;
    w.begin_object();
    w.key("a\"b");
    w.string("line\nquote\" back\\ tab\t ctl\x01 é /");
    w.key("list");
    w.begin_array();
    w.signed_int(INT64_MIN);
    w.unsigned_int(UINT64_MAX);
    w.boolean(false);
    w.null();
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("e");
    w.begin_array();
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.take(),
              R"({"a\"b":"line\nquote\" back\\ tab\t ctl\u0001 é /","list":[-9223372036854775808,)"
              R"(18446744073709551615,false,null,{}],"e":[]})");
}

TEST(KeyedMap, SettleKeepsFirstPlaceAndLastValue) {
    dravlin::json::KeyedMap<int> small;
    small.append("a", 1);
    small.append("b", 2);
    small.append("a", 3);
    small.settle();
    ASSERT_EQ(small.size(), 2u);
    EXPECT_EQ(small.begin()->first, "a");
    EXPECT_EQ(*small.find("a"), 3);

    dravlin::json::KeyedMap<int> big;
    for (int i = 0; i < 100; ++i) big.append("k" + std::to_string(i % 40), i);
    big.settle();
    ASSERT_EQ(big.size(), 40u);
    EXPECT_EQ(big.begin()->first, "k0");
    EXPECT_EQ(*big.find("k0"), 80);
    EXPECT_EQ(*big.find("k39"), 79);
}

}  // namespace
