#include <gtest/gtest.h>

#include <string>

#include "base/json_reader.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/json_writer.hpp"

namespace {

using base::json::Reader;
using dravlin::json::Writer;

TEST(JsonReader, GenericValuesKeepTheirKindAndLastKey) {
    Reader r(
        R"({"i":-3,"u":18446744073709551615,"f":1.5,"s":"x\u00e9","n":null,"a":[true,{}],"i":4})");
    nlohmann::ordered_json v;
    ASSERT_TRUE(r.read_value(v));
    ASSERT_TRUE(r.finish());
    EXPECT_TRUE(v["u"].is_number_unsigned());
    EXPECT_TRUE(v["f"].is_number_float());
    Writer w;
    w.value(v);
    EXPECT_EQ(w.take(),
              R"({"i":4,"u":18446744073709551615,"f":1.5,"s":"xé","n":null,"a":[true,{}]})");
    EXPECT_FALSE(Reader("1e999").skip_value());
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

    // Past a few keys the repeat check is a table of its own: distinct keys stay as they
    // came, and a single repeat anywhere (here the last of many) is still folded.
    for (const bool repeat_last : {false, true}) {
        SCOPED_TRACE(repeat_last);
        dravlin::json::KeyedMap<int> many;
        for (int i = 0; i < 5000; ++i) many.append("node-" + std::to_string(i), i);
        if (repeat_last) many.append("node-0", -1);
        many.settle();
        ASSERT_EQ(many.size(), 5000u);
        EXPECT_EQ(many.begin()->first, "node-0");
        EXPECT_EQ(*many.find("node-0"), repeat_last ? -1 : 0);
        EXPECT_EQ((many.end() - 1)->first, "node-4999");
    }
}

}  // namespace
