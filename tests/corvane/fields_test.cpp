#include <gtest/gtest.h>

#include <vector>

#include "corvane/fields.hpp"
#include "corvane/text.hpp"

namespace {

using corvane::Field;
using corvane::FieldCollector;
using corvane::FieldValue;

std::optional<std::string> collect(std::vector<Field> fields, bool keep_location = false) {
    FieldCollector c(keep_location);
    c.record_all(fields);
    return c.text();
}

TEST(FieldCollector, TextFromFields) {
    using V = FieldValue;
    struct Case {
        const char* name;
        std::vector<Field> fields;
        std::optional<std::string> text;
    } cases[] = {
        {"message and fields",
         {{"message", V::of_formatted("started")},
          {"port", V::of_unsigned(80)},
          {"mode", V::of_text("global")}},
         "started port=80 mode=\"global\""},
        {"fields only",
         {{"retries", V::of_signed(3)}, {"ok", V::of_bool(true)}},
         "retries=3 ok=true"},
        {"no fields", {}, std::nullopt},
        {"late message replaces", {{"a", V::of_unsigned(1)}, {"message", V::of_text("m")}}, "m"},
        {"numeric message", {{"message", V::of_unsigned(42)}}, "42"},
        {"debug-form message", {{"message", V::of_bool(false)}}, "false"},
        {"escapes",
         {{"path", V::of_text("a\"b\\c\td\n\x01")}},
         "path=\"a\\\"b\\\\c\\td\\n\\u{1}\""},
        {"error by display", {{"error", V::of_error("not found")}}, "error=not found"},
        {"location fields never show",
         {{"message", V::of_formatted("x")},
          {"log.target", V::of_text("app::x")},
          {"log.file", V::of_text("src/a.cpp")},
          {"log.module_path", V::of_text("app_lib::a")},
          {"log.line", V::of_unsigned(7)}},
         "x"},
        {"location names with other kinds are plain fields",
         {{"log.line", V::of_text("7")}, {"log.target", V::of_unsigned(1)}},
         "log.line=\"7\" log.target=1"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(collect(c.fields, false), c.text) << c.name;
        EXPECT_EQ(collect(c.fields, true), c.text) << c.name << " (keep_location)";
    }
}

TEST(FieldCollector, LocationIsKeptOnlyWhenAsked) {
    std::vector<Field> fields = {{"log.target", FieldValue::of_text("app::x")},
                                 {"log.file", FieldValue::of_text("src/a.cpp")},
                                 {"log.module_path", FieldValue::of_text("app_lib::a")},
                                 {"log.line", FieldValue::of_unsigned(42)}};
    FieldCollector on(true), off(false);
    on.record_all(fields);
    off.record_all(fields);
    EXPECT_EQ(on.file(), "src/a.cpp");
    EXPECT_EQ(on.module_path(), "app_lib::a");
    EXPECT_EQ(on.line(), 42u);
    EXPECT_FALSE(off.file() || off.module_path() || off.line());
    ASSERT_TRUE(off.target());
    EXPECT_EQ(off.target()->view(), "app::x");

    FieldCollector big(true);
    big.record({"log.line", FieldValue::of_unsigned(1ull << 33)});
    EXPECT_FALSE(big.line());
}

}  // namespace
