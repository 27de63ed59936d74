#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/json_reader.hpp"

namespace {

using base::json::Reader;
using base::json::Token;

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
        {"9223372036854775807",
         "invalid value: integer `9223372036854775807`, expected u16 at line 1 column 19",
         "9223372036854775807"},
        {"9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected u16 at line 1 column 19",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"-9223372036854775808",
         "invalid value: integer `-9223372036854775808`, expected u16 at line 1 column 20",
         "-9223372036854775808"},
        {"-9223372036854775809",
         "invalid value: integer `-9223372036854775809`, expected u16 at line 1 column 20",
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
            if (auto s = r.colon(); !s)
                error = s.error().message();
            else if (auto v = r.skip_value(); !v)
                error = v.error().message();
        }
        EXPECT_TRUE(error.starts_with(want)) << error;
    }
}

// Walks an object's members, trying `guess` before each key; a taken guess is marked "*".
// Ends with the first error, or "}".
std::vector<std::string> walk_with_guess(std::string_view text, std::string_view guess) {
    std::vector<std::string> out;
    Reader r(text);
    if (auto s = r.begin_object("struct X"); !s) return {s.error().message()};
    bool first = true;
    for (;;) {
        if (!guess.empty() && r.take_member(guess, first)) {
            out.push_back("*" + std::string(r.key()));
        } else {
            auto more = r.next_key(first);
            if (!more) return out.push_back(more.error().message()), out;
            if (!*more) break;
            out.emplace_back(r.key());
            if (auto s = r.colon(); !s) return out.push_back(s.error().message()), out;
        }
        if (auto v = r.skip_value(); !v) return out.push_back(v.error().message()), out;
    }
    auto end = r.end_object();
    out.push_back(end ? "}" : end.error().message());
    return out;
}

TEST(JsonReader, GuessedKeyIsTakenOnlyWhenWrittenExactly) {
    const std::pair<const char*, std::vector<std::string>> table[] = {
        {R"({"name":1})", {"*name", "}"}},
        {R"({"a":1,"name":2})", {"a", "*name", "}"}},
        {R"({"name":1,"name":2})", {"*name", "*name", "}"}},
        {R"({"nam":1})", {"nam", "}"}},
        {R"({"name2":1})", {"name2", "}"}},
        {R"({"n\u0061me":1})", {"name", "}"}},
        {R"({ "name":1})", {"name", "}"}},
        {R"({"name" :1})", {"name", "}"}},
        {R"({"a":1, "name":2})", {"a", "name", "}"}},
        {R"({"a":1 "name":2})", {"a", "expected `,` or `}` at line 1 column 13"}},
        {R"({"a":1,,"name":2})", {"a", "key must be a string at line 1 column 8"}},
        {R"({"a":1,"name"})", {"a", "name", "expected `:` at line 1 column 14"}},
        {R"({"a":1,"name")", {"a", "name", "EOF while parsing an object at line 1 column 13"}},
        {R"({"name":)", {"*name", "EOF while parsing a value at line 1 column 8"}},
        {R"({"name":1,})", {"*name", "trailing comma at line 1 column 11"}},
    };
    for (const auto& [text, want] : table) {
        SCOPED_TRACE(text);
        const auto guessed = walk_with_guess(text, "name");
        EXPECT_EQ(guessed, want);
        // A guess changes nothing but the path: the same keys, the same errors.
        auto plain = guessed;
        for (auto& k : plain)
            if (k.starts_with('*')) k.erase(0, 1);
        EXPECT_EQ(walk_with_guess(text, ""), plain);
    }
}

TEST(JsonReader, GuessedKeysOfEveryLengthDifferAtEveryByte) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (std::size_t n = 1; n <= letters.size(); ++n) {
        const std::string key = letters.substr(0, n);
        SCOPED_TRACE(key);
        EXPECT_EQ(walk_with_guess(R"({"x":0,")" + key + R"(":1})", key),
                  (std::vector<std::string>{"x", "*" + key, "}"}));
        for (std::size_t at = 0; at < n; ++at) {
            std::string other = key;
            other[at] = '_';
            EXPECT_EQ(walk_with_guess(R"({")" + other + R"(":1})", key),
                      (std::vector<std::string>{other, "}"}))
                << "differing at " << at;
        }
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

std::string value_error(std::string_view text) {
    Reader r(text);
    nlohmann::ordered_json v;
    auto s = r.read_value(v);
    if (s) s = r.finish();
    return s ? std::string() : s.error().message();
}

TEST(JsonReader, StringsAreStrictJson) {
    Reader ok(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00é")");
    std::string out;
    ASSERT_TRUE(ok.read_string(out));
    EXPECT_EQ(out, "a\"\\/\b\f\n\r\t\u00e9\U0001F600\u00e9");
    const std::pair<std::string, std::string> refused[] = {
        {"\"a\nb\"", "syntax error: invalid string: control character U+000A must be escaped"},
        {R"("\ud83d")",
         "syntax error: invalid string: surrogate U+D800..U+DBFF must be followed by "
         "U+DC00..U+DFFF"},
        {R"("\ude00")",
         "syntax error: invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        {R"("\u12x4")", "syntax error: invalid string: '\\u' must be followed by 4 hex digits"},
        {"\"a\xff\"", "syntax error: invalid string: ill-formed UTF-8 byte"},
        {"\"open", "syntax error: invalid string: missing closing quote"},
    };
    for (const auto& [text, want] : refused) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(value_error(text).starts_with(want)) << value_error(text);
    }
}

// Strings without escapes are read in place, eight bytes at a time: every stop byte must
// be found wherever it falls, and the text and errors must not depend on the path taken.
TEST(JsonReader, StringsOfEveryLengthAndStopPosition) {
    for (std::size_t len = 0; len < 20; ++len) {
        for (std::size_t at = 0; at <= len; ++at) {
            SCOPED_TRACE(testing::Message() << "len " << len << " at " << at);
            std::string body(len, 'a');
            auto read = [](const std::string& text) {
                Reader r(text);
                std::string out;
                auto s = r.read_string(out);
                if (s) s = r.finish();
                return s ? out : "error: " + s.error().message();
            };
            EXPECT_EQ(read("\"" + body + "\""), body);
            std::string escaped = body;
            escaped.insert(at, "\\n");
            std::string want = body;
            want.insert(at, "\n");
            EXPECT_EQ(read("\"" + escaped + "\\t\""), want + "\t");
            std::string control = body;
            control.insert(at, "\x01");
            EXPECT_EQ(read("\"" + control + "\""),
                      fmt::format("error: syntax error: invalid string: control character U+0001 "
                                  "must be escaped at line 1 column {}",
                                  at + 2));
            std::string bad = body;
            bad.insert(at, "\xE9");
            EXPECT_EQ(read("\"" + bad + "\""),
                      fmt::format("error: syntax error: invalid string: ill-formed UTF-8 byte at "
                                  "line 1 column {}",
                                  len + 3));
            std::string good = body;
            good.insert(at, "\xC3\xA9");
            EXPECT_EQ(read("\"" + good + "\""), good);
            EXPECT_TRUE(
                read("\"" + body)
                    .starts_with("error: syntax error: invalid string: missing closing quote"));
        }
    }
    // A key read in place stays whole while its value is read.
    Reader r(R"({"a-long-key-name": "a-long-value-text", "k2": 1})");
    nlohmann::ordered_json v;
    ASSERT_TRUE(r.read_value(v));
    EXPECT_EQ(v.dump(), R"({"a-long-key-name":"a-long-value-text","k2":1})");
}

TEST(JsonReader, NumberForms) {
    nlohmann::ordered_json v;
    ASSERT_TRUE(Reader("1e-400").read_value(v));
    EXPECT_EQ(v.get<double>(), 0.0);  // too small reads as zero
    ASSERT_TRUE(Reader("-0.5E+1").read_value(v));
    EXPECT_EQ(v.get<double>(), -5.0);
    EXPECT_TRUE(value_error("1e400").starts_with("number out of range"));
    EXPECT_TRUE(value_error("-").starts_with("syntax error: invalid number"));
    EXPECT_TRUE(value_error("1.").starts_with("syntax error: invalid number"));
    EXPECT_TRUE(value_error("1e+").starts_with("syntax error: invalid number"));
    EXPECT_TRUE(value_error("01").starts_with("trailing characters"));
    Reader big("18446744073709551616");
    EXPECT_EQ(*big.peek(), Token::Float);
    EXPECT_EQ(big.number_text(), "18446744073709551616");
}

TEST(JsonReader, PositionsCountLinesAndTheLastByteRead) {
    EXPECT_EQ(value_error("{\n  \"a\": nul\n}"),
              "syntax error: invalid literal at line 2 column 11");
    EXPECT_EQ(value_error("[1,\n2]  x"), "trailing characters at line 2 column 5");
    EXPECT_EQ(value_error("\xEF\xBB\xBF{}"), "expected value at line 1 column 1");
    EXPECT_EQ(value_error(R"({"code": 0, "message": "")"),
              "EOF while parsing an object at line 1 column 25");
}

TEST(JsonReader, RepeatedMembersAndMemberNames) {
    Reader r(R"({"b":1,"a":{"x":1},"b":2})");
    nlohmann::ordered_json v;
    std::vector<std::string> names;
    ASSERT_TRUE(r.read_value(v, base::json::Repeats::LastWins, &names));
    EXPECT_EQ(v.dump(), R"({"b":2,"a":{"x":1}})");
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "b"}));
    Reader strict(R"({"a":{"x":1,"x":2}})");
    auto s = strict.read_value(v, base::json::Repeats::Refuse);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "duplicate key \"x\" in JSON object");
}

// Long strings are scanned in blocks of sixteen bytes: a stop byte in a later block, a
// non-ASCII byte in an earlier one, and a key read by the object walk must all come out
// as when read byte by byte.
TEST(JsonReader, LongStringsAcrossBlocks) {
    auto key_result = [](const std::string& key) {
        const std::string text = "{\"" + key + "\":1}";
        Reader r(text);
        if (auto s = r.begin_object("map"); !s) return "error: " + s.error().message();
        bool first = true;
        auto more = r.next_key(first);
        if (!more) return "error: " + more.error().message();
        return std::string(r.key());
    };
    for (std::size_t len : {15, 16, 17, 31, 32, 33, 47, 48}) {
        for (std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{16}, len}) {
            if (at > len) continue;
            SCOPED_TRACE(testing::Message() << "len " << len << " at " << at);
            const std::string body(len, 'k');
            std::string wide = body;
            wide.insert(at, "\xC3\xA9");
            EXPECT_EQ(key_result(wide), wide);
            std::string bad = body;
            bad.insert(at, "\xC3");
            EXPECT_EQ(key_result(bad),
                      fmt::format("error: syntax error: invalid string: ill-formed UTF-8 byte at "
                                  "line 1 column {}",
                                  len + 4));
            std::string escaped = body;
            escaped.insert(at, "\\u00e9");
            EXPECT_EQ(key_result(escaped), wide);
            // A non-ASCII byte early, the escape in a later block.
            EXPECT_EQ(key_result("\xC3\xA9" + body + "\\n"), "\xC3\xA9" + body + "\n");
            // The text ends right after the string, or inside it.
            const std::string whole = "\"" + wide + "\"";
            Reader end(whole);
            std::string out;
            ASSERT_TRUE(end.read_string(out));
            EXPECT_EQ(out, wide);
            EXPECT_TRUE(end.finish());
            EXPECT_EQ(value_error("\"" + body + "\\"),
                      fmt::format("syntax error: invalid string: missing closing quote at line 1 "
                                  "column {}",
                                  len + 2));
        }
    }
}

// The typed reads take integers, literals and punctuation without the general scan; the
// values, the kinds and the error positions are the general scan's.
TEST(JsonReader, TypedReadsAgreeWithTheGeneralScan) {
    const std::pair<const char*, const char*> values[] = {
        {"[9999999999999999999,10000000000000000000,18446744073709551615]",
         "[9999999999999999999,10000000000000000000,18446744073709551615]"},
        {"[-9223372036854775808,-0,0,-1.5,2e2]", "[-9223372036854775808,0,0,-1.5,200.0]"},
        {" [ true , false , null ] ", "[true,false,null]"},
    };
    for (const auto& [text, want] : values) {
        SCOPED_TRACE(text);
        Reader r(text);
        nlohmann::ordered_json v;
        ASSERT_TRUE(r.read_value(v));
        EXPECT_TRUE(r.finish());
        EXPECT_EQ(v.dump(), want);
    }
    const std::pair<const char*, const char*> errors[] = {
        {"-01", "trailing characters at line 1 column 3"},
        {"[tru]", "syntax error: invalid literal at line 1 column 5"},
        {"[tr", "syntax error: invalid literal at line 1 column 3"},
        {"[falsy]", "syntax error: invalid literal at line 1 column 6"},
        {"[1,\n -]", "syntax error: invalid number; expected digit after '-' at line 2 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    };
    for (const auto& [text, want] : errors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(value_error(text), want);
    }
    // The same through the typed reads, white space between every token.
    Reader r("{ \"a\" :\n 7 , \"b\" : true , \"c\" : \"x\" , \"d\" : -5 }");
    ASSERT_TRUE(r.begin_object("struct X"));
    bool first = true;
    ASSERT_TRUE(*r.next_key(first));
    EXPECT_EQ(r.key(), "a");
    ASSERT_TRUE(r.colon());
    EXPECT_EQ(*r.read_unsigned(UINT64_MAX, "u64"), 7u);
    ASSERT_TRUE(*r.next_key(first));
    ASSERT_TRUE(r.colon());
    EXPECT_TRUE(*r.read_bool());
    ASSERT_TRUE(*r.next_key(first));
    ASSERT_TRUE(r.colon());
    std::string c;
    ASSERT_TRUE(r.read_string(c));
    EXPECT_EQ(c, "x");
    ASSERT_TRUE(*r.next_key(first));
    EXPECT_EQ(r.key(), "d");
    ASSERT_TRUE(r.colon());
    auto d = r.read_unsigned(UINT64_MAX, "u64");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "invalid value: integer `-5`, expected u64 at line 2 column 38");
    EXPECT_FALSE(*r.next_key(first));
    EXPECT_TRUE(r.end_object());
    EXPECT_TRUE(r.finish());
}

}  // namespace
