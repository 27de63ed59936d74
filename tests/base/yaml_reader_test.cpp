#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/yaml.hpp"
#include "base/yaml_events.hpp"
#include "support/yaml_print.hpp"

namespace {

using base::CoreTag;
using base::NumberKind;
using base::ScalarStyle;
using base::YamlKind;
using base::YamlValue;
namespace yaml = base::yaml;

YamlValue parse_ok(std::string_view text) {
    auto v = yaml::parse(text);
    EXPECT_TRUE(v.has_value()) << text << " -> " << (v ? "" : v.error().message());
    return v ? *v : YamlValue();
}

std::string parse_error(std::string_view text, const yaml::ParseOptions& opts = {}) {
    auto v = yaml::parse(text, opts);
    EXPECT_FALSE(v.has_value()) << text;
    return v ? std::string() : v.error().message();
}

// The value of `k` in "k: <text>".
YamlValue value_of(std::string_view scalar) {
    YamlValue doc = parse_ok("k: " + std::string(scalar) + "\n");
    const YamlValue* v = doc.get("k");
    return v ? *v : YamlValue("<missing>");
}

TEST(YamlReader, PlainScalarsResolveByTheCoreSchema) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        YamlValue expected;
    };
    const Case cases[] = {
        {"", YamlValue()},
        {"~", YamlValue()},
        {"null", YamlValue()},
        {"Null", YamlValue()},
        {"NULL", YamlValue()},
        {"nULL", YamlValue("nULL")},
        {"true", YamlValue(true)},
        {"True", YamlValue(true)},
        {"TRUE", YamlValue(true)},
        {"false", YamlValue(false)},
        {"FALSE", YamlValue(false)},
        {"tRUE", YamlValue("tRUE")},
        {"yes", YamlValue("yes")},
        {"off", YamlValue("off")},
        {"0", YamlValue(0)},
        {"-0", YamlValue(0)},
        {"+12", YamlValue(12)},
        {"-12", YamlValue(-12)},
        {"0x1F", YamlValue(31)},
        {"0x1f", YamlValue(31)},
        {"0X1F", YamlValue("0X1F")},
        {"-0x10", YamlValue(-16)},
        {"0x-1", YamlValue("0x-1")},
        {"+-1", YamlValue("+-1")},
        {"0o17", YamlValue(15)},
        {"0o18", YamlValue("0o18")},
        {"0b101", YamlValue(5)},
        {"0x", YamlValue("0x")},
        {"0123", YamlValue("0123")},
        {"-007", YamlValue("-007")},
        {"007.5", YamlValue(7.5)},
        {"18446744073709551615", YamlValue(std::numeric_limits<std::uint64_t>::max())},
        {"18446744073709551616", YamlValue(18446744073709551616.0)},
        {"-9223372036854775808", YamlValue(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", YamlValue(-9223372036854775809.0)},
        {"0xFFFFFFFFFFFFFFFFFF", YamlValue("0xFFFFFFFFFFFFFFFFFF")},
        {"1.5", YamlValue(1.5)},
        {"-1.5", YamlValue(-1.5)},
        {"1.", YamlValue(1.0)},
        {".5", YamlValue(0.5)},
        {".", YamlValue(".")},
        {"1e5", YamlValue(1e5)},
        {"1E-3", YamlValue(1e-3)},
        {"1e", YamlValue("1e")},
        {"1e400", YamlValue("1e400")},
        {"1e-400", YamlValue(0.0)},
        {".inf", YamlValue(inf)},
        {"+.inf", YamlValue(inf)},
        {"-.Inf", YamlValue(-inf)},
        {".INF", YamlValue(inf)},
        {"inf", YamlValue("inf")},
        {"nan", YamlValue("nan")},
        {"infinity", YamlValue("infinity")},
        {"1_000", YamlValue("1_000")},
        {"1:20", YamlValue("1:20")},
        {"127.0.0.1", YamlValue("127.0.0.1")},
        {"2001:db8::1", YamlValue("2001:db8::1")},
        {"DOMAIN-SUFFIX,example.com,Proxy", YamlValue("DOMAIN-SUFFIX,example.com,Proxy")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        YamlValue v = value_of(c.text);
        EXPECT_EQ(v, c.expected);
        EXPECT_EQ(v.style(), ScalarStyle::Plain);
        EXPECT_EQ(v.source_text(), c.text);
    }
    EXPECT_TRUE(std::isnan(*value_of(".nan").as_f64()));
    EXPECT_TRUE(std::isnan(*value_of(".NaN").as_f64()));
    EXPECT_EQ(value_of("-.nan"), YamlValue("-.nan"));
}

TEST(YamlReader, QuotedAndBlockScalarsAreStringsWithTheirStyle) {
    struct Case {
        const char* text;
        const char* expected;
        ScalarStyle style;
    };
    const Case cases[] = {
        {"'1234'", "1234", ScalarStyle::SingleQuoted},
        {"\"true\"", "true", ScalarStyle::DoubleQuoted},
        {"\"\"", "", ScalarStyle::DoubleQuoted},
        {"'it''s'", "it's", ScalarStyle::SingleQuoted},
        {"\"a\\tb\\u00e9\"", "a\tb\xC3\xA9", ScalarStyle::DoubleQuoted},
        {"|\n  12\n  x\n", "12\nx\n", ScalarStyle::Literal},
        {"|-\n  null\n", "null", ScalarStyle::Literal},
        {">\n  a\n  b\n", "a b\n", ScalarStyle::Folded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        YamlValue v = value_of(c.text);
        EXPECT_EQ(v, YamlValue(c.expected));
        EXPECT_EQ(v.style(), c.style);
    }
}

TEST(YamlReader, ExplicitTags) {
    YamlValue s = value_of("!!str 123");
    EXPECT_EQ(s, YamlValue("123"));
    EXPECT_EQ(s.core_tag(), CoreTag::Str);

    YamlValue i = value_of("!!int \"42\"");
    EXPECT_EQ(i, YamlValue(42));
    EXPECT_EQ(i.core_tag(), CoreTag::Int);

    // A core tag that does not fit the text leaves a string, tag kept, for the caller to judge.
    YamlValue bad = value_of("!!null nothing");
    EXPECT_EQ(bad, YamlValue("nothing"));
    EXPECT_EQ(bad.core_tag(), CoreTag::Null);
    EXPECT_EQ(value_of("!!null ~"), YamlValue());
    EXPECT_EQ(value_of("!!bool True"), YamlValue(true));

    YamlValue f = value_of("!!float 1");
    EXPECT_EQ(f.number_kind(), NumberKind::Float);
    EXPECT_EQ(f, YamlValue(1.0));

    EXPECT_EQ(value_of("! 12"), YamlValue("12"));
    EXPECT_EQ(value_of("! 12").core_tag(), CoreTag::NonSpecific);

    EXPECT_EQ(value_of("!custom 12"), YamlValue::tagged("!custom", 12));
    EXPECT_EQ(value_of("!custom '12'"), YamlValue::tagged("!custom", "12"));
    EXPECT_EQ(value_of("!!binary aGk="), YamlValue::tagged("tag:yaml.org,2002:binary", "aGk="));
    YamlValue tm = value_of("!point {x: 1}");
    ASSERT_TRUE(tm.is_tagged());
    EXPECT_EQ(*tm.as_tagged()->value.get("x"), YamlValue(1));
    EXPECT_TRUE(value_of("!!seq [1]").is_sequence());
    EXPECT_TRUE(value_of("!!map {a: 1}").is_mapping());
}

TEST(YamlReader, EmptyDocumentsReadAsNull) {
    for (const char* text :
         {"", "# only a comment\n", "\n\n  \n", "---\n", "\xEF\xBB\xBF", "---\n...\n"}) {
        SCOPED_TRACE(text);
        YamlValue v = parse_ok(text);
        EXPECT_TRUE(v.is_null());
    }
    // A bare document marker is a plain empty scalar; no node at all has no style.
    EXPECT_EQ(parse_ok("---\n").style(), ScalarStyle::Plain);
    EXPECT_EQ(parse_ok("").style(), ScalarStyle::None);
}

TEST(YamlReader, ByteOrderMarkIsSkipped) {
    YamlValue v = parse_ok("\xEF\xBB\xBFmode: rule\n");
    EXPECT_EQ(*v.get("mode"), YamlValue("rule"));
}

TEST(YamlReader, KeepsMappingOrderAndPositions) {
    YamlValue v = parse_ok("zeta: 1\nalpha:\n  - x\n  - {b: 2, a: 1}\nmid: m\n");
    const base::YamlMapping& m = *v.as_mapping();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m.entry(0).first, YamlValue("zeta"));
    EXPECT_EQ(m.entry(1).first, YamlValue("alpha"));
    EXPECT_EQ(m.entry(2).first, YamlValue("mid"));
    const YamlValue& flow = *v.get("alpha")->get(1);
    EXPECT_EQ(flow.as_mapping()->entry(0).first, YamlValue("b"));
    EXPECT_EQ(v.get("mid")->mark().line, 5u);
    EXPECT_EQ(v.get("mid")->mark().column, 6u);
    EXPECT_EQ(v.get("alpha")->get(1)->mark().line, 4u);
}

TEST(YamlReader, AnchorsAndAliasesBecomeIndependentCopies) {
    YamlValue v = parse_ok(
        "base: &b {udp: true, list: [1, 2]}\n"
        "one: *b\n"
        "two: *b\n"
        "name: &n node\n"
        "names: [*n, *n]\n"
        "base2: &b {redefined: 1}\n"
        "three: *b\n");
    EXPECT_EQ(*v.get("one"), *v.get("base"));
    EXPECT_EQ(*v.get("names"), YamlValue(base::YamlSequence{"node", "node"}));
    EXPECT_EQ(*v.get("three"), *v.get("base2"));
    v.get_mut("one")->get_mut("list")->as_sequence_mut()->clear();
    EXPECT_EQ(v.get("two")->get("list")->as_sequence()->size(), 2u);
}

TEST(YamlReader, ErrorsCarryLineAndColumn) {
    struct Case {
        std::string text;
        std::string fragment;
    };
    const Case cases[] = {
        {"a: 1\nb: [1, 2\n", "line"},
        {"a: 1\n  b: 2\n", "line 2"},
        {"a: *missing\n", "unknown anchor 'missing' at line 1 column 4"},
        {"key: \"unterminated\n", "line"},
        {"a: 1\n---\nb: 2\n", "more than one document"},
        {"ok: 1\nbad: \xFF\xFE\n", "invalid leading UTF-8 octet at line 2 column 6"},
        {"ok: 1\nbad: \x01\n", "control characters are not allowed at line 2 column 6"},
        {"a: \t- b\n", "line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string msg = parse_error(c.text);
        EXPECT_NE(msg.find(c.fragment), std::string::npos) << msg;
    }
}

TEST(YamlReader, DuplicateKeysFailWithTheKeyUnlessAllowed) {
    std::string msg = parse_error("proxies: []\nmode: rule\nmode: global\n");
    EXPECT_EQ(msg, "duplicate key \"mode\" at line 3 column 1");
    EXPECT_NE(parse_error("a:\n  x: 1\n  x: 1\n").find("\"x\" at line 3"), std::string::npos);
    EXPECT_NE(parse_error("{1: a, 1: b}").find("duplicate key \"1\""), std::string::npos);
    EXPECT_NE(parse_error("[1, 2]: a\n[1, 2]: b\n").find("duplicate key \"[1, 2]\""),
              std::string::npos);
    EXPECT_NE(parse_error("d: &x {a: 1}\ne: {a: 2, <<: *x, <<: *x}\n").find("\"<<\""),
              std::string::npos);
    // Different kinds are different keys.
    YamlValue ok = parse_ok("1: int\n'1': string\n");
    EXPECT_EQ(ok.as_mapping()->size(), 2u);

    yaml::ParseOptions opts;
    opts.allow_duplicate_keys = true;
    auto v = yaml::parse("mode: rule\nmode: global\n", opts);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->as_mapping()->size(), 2u);
    EXPECT_EQ(*v->get("mode"), YamlValue("rule"));
}

// A block mapping of n keys k0..k(n-1), the key at `repeat` written once more at the end.
std::string mapping_of(std::size_t n, std::optional<std::size_t> repeat) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += fmt::format("k{}: {}\n", i, i);
    if (repeat) out += fmt::format("k{}: again\n", *repeat);
    return out;
}

// Small and large mappings are built on different paths; a repeated key is found on both,
// wherever it falls, and with repeats allowed every entry stays, the first found.
TEST(YamlReader, RepeatedKeysAreFoundInMappingsOfEverySize) {
    for (std::size_t n : {1u, 2u, 12u, 13u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
        for (std::size_t at : std::vector<std::size_t>{0, n / 2, n - 1}) {
            SCOPED_TRACE(fmt::format("{} keys, k{} repeated", n, at));
            const std::string text = mapping_of(n, at);
            EXPECT_EQ(parse_error(text),
                      fmt::format("duplicate key \"k{}\" at line {} column 1", at, n + 1));
            yaml::ParseOptions opts;
            opts.allow_duplicate_keys = true;
            auto v = yaml::parse(text, opts);
            ASSERT_TRUE(v);
            ASSERT_EQ(v->as_mapping()->size(), n + 1);
            EXPECT_EQ(*v->get(fmt::format("k{}", at)), YamlValue(at));
            EXPECT_EQ(v->as_mapping()->entry(n).second, YamlValue("again"));
        }
        SCOPED_TRACE(fmt::format("{} keys", n));
        YamlValue v = parse_ok(mapping_of(n, std::nullopt));
        ASSERT_EQ(v.as_mapping()->size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(v.as_mapping()->entry(i).first, YamlValue(fmt::format("k{}", i)));
            EXPECT_EQ(*v.get(fmt::format("k{}", i)), YamlValue(i));
        }
    }
    // Nested in a large mapping, a small one's repeat is still its own.
    EXPECT_EQ(parse_error(mapping_of(40, std::nullopt) + "inner: {a: 1, b: 2, a: 3}\n"),
              "duplicate key \"a\" at line 41 column 21");
    YamlValue both = parse_ok(mapping_of(40, std::nullopt) + "inner: {k1: inner, k2: [k1]}\n");
    EXPECT_EQ(*both.get("k1"), YamlValue(1));
    EXPECT_EQ(*both.get("inner"),
              YamlValue(base::YamlMapping{{"k1", "inner"}, {"k2", base::YamlSequence{"k1"}}}));
}

// Collections inside collections, flow and block, each with items before and after the
// nested ones: every item lands in its own collection, in order, with its position.
TEST(YamlReader, NestedCollectionsKeepTheirOwnItemsInOrder) {
    const std::string text =
        "a: [1, {x: [2, 3], y: {}}, [], [4, [5, 6], 7], 8]\n"
        "b:\n"
        "  - p: 1\n"
        "    q:\n"
        "      - r\n"
        "      - {s: t}\n"
        "    u: v\n"
        "  - []\n"
        "  - w\n"
        "c: &c {m: [9], n: 10}\n"
        "d: [*c, *c]\n"
        "e: !custom [11, 12]\n";
    using Map = base::YamlMapping;
    using Seq = base::YamlSequence;
    const Map c{{"m", Seq{9}}, {"n", 10}};
    const YamlValue expected(
        Map{{"a", Seq{1, Map{{"x", Seq{2, 3}}, {"y", Map{}}}, Seq{}, Seq{4, Seq{5, 6}, 7}, 8}},
            {"b", Seq{Map{{"p", 1}, {"q", Seq{"r", Map{{"s", "t"}}}}, {"u", "v"}}, Seq{}, "w"}},
            {"c", c},
            {"d", Seq{c, c}},
            {"e", YamlValue::tagged("!custom", Seq{11, 12})}});
    YamlValue v = parse_ok(text);
    EXPECT_EQ(v, expected);
    // The text keeps the order, which equality ignores.
    EXPECT_EQ(yaml::to_string(v), yaml::to_string(expected));
    EXPECT_EQ(v.get("a")->get(1)->mark().column, 8u);
    EXPECT_EQ(v.get("a")->get(3)->mark().column, 32u);
    EXPECT_EQ(v.get("a")->get(3)->get(1)->mark().column, 36u);
    EXPECT_EQ(v.get("b")->get(0)->get("q")->mark().line, 5u);
    EXPECT_EQ(v.get("b")->get(0)->get("q")->get(1)->mark().line, 6u);
    EXPECT_EQ(v.get("e")->mark().line, 12u);
    EXPECT_EQ(v.get("e")->untagged().mark().line, 12u);
    ASSERT_TRUE(v.get("e")->is_tagged());
    EXPECT_EQ(v.get("e")->as_tagged()->tag, "!custom");
}

std::string nested_sequences(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(YamlReader, NestingDepthIsLimited) {
    EXPECT_TRUE(parse_ok(nested_sequences(128)).is_sequence());
    std::string msg = parse_error(nested_sequences(129));
    EXPECT_NE(msg.find("recursion limit exceeded at line 1 column 129"), std::string::npos) << msg;

    // Block mappings count the same way.
    std::string deep;
    for (int i = 0; i < 130; ++i)
        deep += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k:\n";
    EXPECT_NE(parse_error(deep).find("recursion limit exceeded"), std::string::npos);

    yaml::ParseOptions opts;
    opts.max_depth = 3;
    EXPECT_TRUE(yaml::parse("a: {b: [1]}", opts));
    EXPECT_FALSE(yaml::parse("a: {b: [[1]]}", opts));
    opts.max_depth = 1000;
    EXPECT_TRUE(yaml::parse(nested_sequences(500), opts));
}

// About 200 KB of nesting in the shapes libyaml handles, each refused at the event that
// opens one level too many rather than after the whole text was scanned; a document at
// the limit still reads.
TEST(YamlReader, DeepDocumentsAreRefusedAsTheirEventsArrive) {
    constexpr std::size_t kHuge = 100000;
    const std::size_t limit = yaml::kMaxOpenLevels;
    struct Case {
        const char* name;
        std::string text;
        std::string at;  // where the refusal points
    };
    std::string block;
    for (std::size_t i = 0; i < kHuge; ++i) block += "- ";
    block += "x\n";
    std::string flow_maps;
    for (std::size_t i = 0; i < kHuge / 2; ++i) flow_maps += "{a: ";
    const std::vector<Case> cases = {
        {"flow sequences", nested_sequences(kHuge), fmt::format("at line 1 column {}", limit + 1)},
        {"flow mappings", flow_maps, fmt::format("at line 1 column {}", 4 * limit + 1)},
        {"block sequences", block, fmt::format("at line 1 column {}", 2 * limit + 1)},
        {"under a key", "deep: " + nested_sequences(kHuge),
         fmt::format("at line 1 column {}", 6 + limit)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yaml::EventReader events(c.text);
        std::size_t read = 0;
        base::Error failure("none");
        for (;;) {
            auto e = events.next();
            if (!e) {
                failure = e.error();
                break;
            }
            ASSERT_TRUE(*e) << "the document was read to its end";
            ++read;
        }
        EXPECT_LE(read, 2 * limit) << "events after the refusal";
        const std::string expected =
            fmt::format("recursion limit exceeded: more than {} nested levels {}", limit, c.at);
        EXPECT_EQ(failure.message(), expected);
        // The failure sticks.
        EXPECT_FALSE(events.next());
    }
    // Exactly at the limit the reader still delivers the whole document.
    const std::string deepest = nested_sequences(limit);
    yaml::EventReader at_limit(deepest);
    std::size_t events = 0;
    for (auto e = at_limit.next(); e && *e; e = at_limit.next()) ++events;
    EXPECT_EQ(events, 2 * limit);
    // The value reader's own, lower limit is the one its callers see.
    EXPECT_NE(
        parse_error(nested_sequences(kHuge)).find("recursion limit exceeded at line 1 column 129"),
        std::string::npos);
}

TEST(YamlReader, AliasesCannotSmuggleInExtraDepth) {
    std::string anchored = "a: &deep " + nested_sequences(100) + "\n";
    EXPECT_TRUE(yaml::parse(anchored + "b: *deep\n"));
    std::string msg = parse_error(anchored + "b: " + std::string(40, '[') + "*deep" +
                                  std::string(40, ']') + "\n");
    EXPECT_NE(msg.find("recursion limit exceeded"), std::string::npos) << msg;
}

TEST(YamlReader, AliasBombFailsFast) {
    const std::string bomb =
        "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n"
        "b: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]\n"
        "c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]\n"
        "d: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]\n"
        "e: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]\n"
        "f: &f [*e,*e,*e,*e,*e,*e,*e,*e,*e]\n"
        "g: &g [*f,*f,*f,*f,*f,*f,*f,*f,*f]\n"
        "h: &h [*g,*g,*g,*g,*g,*g,*g,*g,*g]\n"
        "i: &i [*h,*h,*h,*h,*h,*h,*h,*h,*h]\n";
    std::string msg = parse_error(bomb);
    EXPECT_NE(msg.find("repetition limit exceeded"), std::string::npos) << msg;
    EXPECT_NE(msg.find("at line"), std::string::npos) << msg;
}

TEST(YamlReader, ManyAliasesOfASmallAnchorAreFine) {
    std::string text = "defaults: &d {udp: true, cipher: aes-128-gcm, tfo: false}\nproxies:\n";
    for (int i = 0; i < 3000; ++i) text += "  - {name: p" + std::to_string(i) + ", opts: *d}\n";
    YamlValue v = parse_ok(text);
    EXPECT_EQ(v.get("proxies")->as_sequence()->size(), 3000u);
    EXPECT_EQ(*v.get("proxies")->get(2999)->get("opts")->get("cipher"), YamlValue("aes-128-gcm"));
}

TEST(YamlReader, RealWorldConfigurationShapes) {
    YamlValue v = parse_ok(R"(# subscription
mixed-port: 7890
allow-lan: false
external-controller: 127.0.0.1:9090
secret: ""
dns:
  enable: true
  fake-ip-filter:
    - '*.lan'
    - +.local
proxies:
  - {name: "香港 01", type: ss, server: hk.example.com, port: 443, cipher: aes-256-gcm, password: "p@ss:word", udp: true}
  - name: 'JP "quoted"'
    type: vmess
    server: 1.2.3.4
    port: 8443
    uuid: 6f1e2d3c-0000-4000-8000-000000000000
    alterId: 0
    ws-opts:
      path: /ws?ed=2048
      headers: {Host: cdn.example.com}
proxy-groups:
  - name: Proxy
    type: select
    proxies: [香港 01, 'JP "quoted"', DIRECT]
rules:
  - DOMAIN-SUFFIX,google.com,Proxy
  - IP-CIDR,192.168.0.0/16,DIRECT,no-resolve
  - MATCH,Proxy
)");
    EXPECT_EQ(*v.get("mixed-port"), YamlValue(7890));
    EXPECT_EQ(*v.get("secret"), YamlValue(""));
    EXPECT_EQ(*v.get("dns")->get("fake-ip-filter")->get(1), YamlValue("+.local"));
    EXPECT_EQ(*v.get("proxies")->get(0)->get("name"), YamlValue("香港 01"));
    EXPECT_EQ(*v.get("proxies")->get(0)->get("password"), YamlValue("p@ss:word"));
    EXPECT_EQ(*v.get("proxies")->get(1)->get("name"), YamlValue("JP \"quoted\""));
    EXPECT_EQ(*v.get("proxies")->get(1)->get("ws-opts")->get("headers")->get("Host"),
              YamlValue("cdn.example.com"));
    EXPECT_EQ(*v.get("rules")->get(1), YamlValue("IP-CIDR,192.168.0.0/16,DIRECT,no-resolve"));
}

}  // namespace
