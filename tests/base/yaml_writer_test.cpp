#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/yaml.hpp"
#include "support/yaml_print.hpp"

namespace {

using base::YamlMapping;
using base::YamlSequence;
using base::YamlValue;
namespace yaml = base::yaml;

void expect_round_trip(const YamlValue& v) {
    std::string text = yaml::to_string(v);
    auto back = yaml::parse(text);
    ASSERT_TRUE(back.has_value()) << text << "\n" << back.error().message();
    EXPECT_EQ(*back, v) << text;
    // Writing what was read gives the same text again.
    EXPECT_EQ(yaml::to_string(*back), text);
}

TEST(YamlWriter, StringsAreQuotedOnlyWhenPlainWouldReadBackDifferently) {
    struct Case {
        std::string value;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"hello world", "hello world"},
        {"", "''"},
        {"true", "'true'"},
        {"False", "'False'"},
        {"null", "'null'"},
        {"NULL", "'NULL'"},
        {"~", "'~'"},
        {"8080", "'8080'"},
        {"-1", "'-1'"},
        {"0123", "'0123'"},
        {"-0123", "'-0123'"},
        {"+0123", "'+0123'"},
        {"1.5", "'1.5'"},
        {"1e5", "'1e5'"},
        {".inf", "'.inf'"},
        {"0x1F", "'0x1F'"},
        {"yes", "yes"},
        {"1.2.3.4", "1.2.3.4"},
        {" lead", "' lead'"},
        {"trail ", "'trail '"},
        {"a: b", "'a: b'"},
        {"a:b", "a:b"},
        {"ends:", "'ends:'"},
        {"a #b", "'a #b'"},
        {"a#b", "a#b"},
        {"#a", "'#a'"},
        {"- x", "'- x'"},
        {"-x", "-x"},
        {"-", "'-'"},
        {"*.lan", "'*.lan'"},
        {"+.lan", "+.lan"},
        {".local", ".local"},
        {"&a", "'&a'"},
        {"!t", "'!t'"},
        {"%x", "'%x'"},
        {"@x", "'@x'"},
        {"`x", "'`x'"},
        {"[x", "'[x'"},
        {"{x", "'{x'"},
        {"|x", "'|x'"},
        {">x", "'>x'"},
        {"? x", "'? x'"},
        {"?x", "?x"},
        {"'x", "'''x'"},
        {"\"x", "'\"x'"},
        {"it's", "it's"},
        {"---", "'---'"},
        {"...x", "'...x'"},
        {"a,b[c]{d}", "a,b[c]{d}"},
        {"DOMAIN-SUFFIX,example.com,Proxy", "DOMAIN-SUFFIX,example.com,Proxy"},
        {"a\tb", "\"a\\tb\""},
        {"bell\x07", "\"bell\\a\""},
        {"cr\rx", "\"cr\\rx\""},
        {"bom\xEF\xBB\xBF", "\"bom\\uFEFF\""},
        {"香港 01", "香港 01"},
        {"\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 HK", "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 HK"},
        {"line1\nline2", "|-\n  line1\n  line2"},
        {"line1\n", "|\n  line1"},
        {"a\n\n", "|+\n  a\n"},
        {" lead\nx", "|2-\n   lead\n  x"},
        {"\nx", "|2-\n\n  x"},
        {"a\n\nb", "|-\n  a\n\n  b"},
        {"trail \nx", "\"trail \\nx\""},
        {"tab\tin\nblock", "|-\n  tab\tin\n  block"},
        {"\tindented\n\t\treturn x;\n", "|2\n  \tindented\n  \t\treturn x;"},
        {"tab end\t\nx", "|-\n  tab end\t\n  x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        YamlMapping m;
        m.insert("k", c.value);
        YamlValue v(std::move(m));
        EXPECT_EQ(yaml::to_string(v), "k: " + c.written + "\n");
        expect_round_trip(v);
    }
}

TEST(YamlWriter, NumbersAndOtherScalars) {
    struct Case {
        YamlValue value;
        std::string written;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {YamlValue(), "null"},
        {YamlValue(true), "true"},
        {YamlValue(false), "false"},
        {YamlValue(0), "0"},
        {YamlValue(-1), "-1"},
        {YamlValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {YamlValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {YamlValue(1.0), "1.0"},
        {YamlValue(0.1), "0.1"},
        {YamlValue(-2.5), "-2.5"},
        {YamlValue(1e15), "1000000000000000.0"},
        {YamlValue(1e16), "1e16"},
        {YamlValue(1.5e20), "1.5e20"},
        {YamlValue(0.0001), "0.0001"},
        {YamlValue(0.00001), "0.00001"},
        {YamlValue(1e-6), "1e-6"},
        {YamlValue(1.5e-7), "1.5e-7"},
        {YamlValue(123.456), "123.456"},
        {YamlValue(0.0), "0.0"},
        {YamlValue(-0.0), "-0.0"},
        {YamlValue(inf), ".inf"},
        {YamlValue(-inf), "-.inf"},
        {YamlValue(std::numeric_limits<double>::quiet_NaN()), ".nan"},
        {YamlValue(5e-324), "5e-324"},
        {YamlValue(1.7976931348623157e308), "1.7976931348623157e308"},
        {YamlValue::sequence(), "[]"},
        {YamlValue::mapping(), "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(yaml::to_string(c.value), c.written + "\n");
        YamlMapping m;
        m.insert("k", c.value);
        expect_round_trip(YamlValue(std::move(m)));
        expect_round_trip(YamlValue(YamlSequence{c.value}));
    }
}

TEST(YamlWriter, BlockLayoutMatchesTheWrittenConfigurationFiles) {
    auto doc = yaml::parse(R"(dns:
  enable: true
  listen: ':53'
  fake-ip-filter: ['*.lan', +.example.com]
  fallback: []
  nameserver-policy: {}
  fallback-filter:
    geoip: true
    ipcidr: [240.0.0.0/4]
hosts: {}
current: null
items:
  - uid: R1
    type: remote
    option: {user_agent: null, self_proxy: false}
    selected:
      - {name: Proxy, now: HK}
    notes: "two\nlines"
  - [nested, [deeper]]
  - ''
)");
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(yaml::to_string(*doc), R"(dns:
  enable: true
  listen: :53
  fake-ip-filter:
  - '*.lan'
  - +.example.com
  fallback: []
  nameserver-policy: {}
  fallback-filter:
    geoip: true
    ipcidr:
    - 240.0.0.0/4
hosts: {}
current: null
items:
- uid: R1
  type: remote
  option:
    user_agent: null
    self_proxy: false
  selected:
  - name: Proxy
    now: HK
  notes: |-
    two
    lines
- - nested
  - - deeper
- ''
)");
    expect_round_trip(*doc);
}

TEST(YamlWriter, DocumentRoots) {
    EXPECT_EQ(yaml::to_string(YamlValue()), "null\n");
    EXPECT_EQ(yaml::to_string(YamlValue("text")), "text\n");
    EXPECT_EQ(yaml::to_string(YamlValue("a\nb")), "|-\n  a\n  b\n");
    EXPECT_EQ(yaml::to_string(YamlValue(YamlSequence{1, "two"})), "- 1\n- two\n");
    for (const YamlValue& v :
         {YamlValue("a\nb"), YamlValue(" a\nb\n\n"), YamlValue(YamlSequence{1, "two"})}) {
        expect_round_trip(v);
    }
}

TEST(YamlWriter, KeysOfEveryKind) {
    YamlMapping m;
    m.insert(1, "int key");
    m.insert("1", "string key");
    m.insert(YamlValue(), "null key");
    m.insert(true, "bool key");
    m.insert("", "empty key");
    m.insert("a: b", "quoted key");
    m.insert(YamlValue::sequence(), "empty sequence key");
    m.insert(YamlValue(YamlSequence{"a", "b c"}), "sequence key");
    m.insert(YamlValue(YamlMapping{{"x", 1}}),
             YamlValue(YamlMapping{{"nested", YamlSequence{1, 2}}}));
    m.insert("multi\nline", "v");
    m.insert(std::string(200, 'k'), "long key");
    m.insert(YamlValue::tagged("!t", "tagged"), "tagged key");
    std::string escaped_key;
    for (int i = 0; i < 120; ++i) escaped_key += "\x01";
    m.insert(escaped_key, "short but long once escaped");
    // Unicode line breaks would end a key line for the reader: they must be escaped.
    m.insert("a\u2028b\u2029c\u0085d", "unicode breaks");
    YamlValue v(std::move(m));
    std::string text = yaml::to_string(v);
    EXPECT_NE(
        text.find("1: int key\n'1': string key\nnull: null key\ntrue: bool key\n'': empty key\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("? [a, b c]\n: sequence key\n"), std::string::npos) << text;
    EXPECT_NE(text.find("? \"multi\\nline\"\n: v\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"a\\Lb\\Pc\\Nd\": unicode breaks\n"), std::string::npos) << text;
    expect_round_trip(v);
}

TEST(YamlWriter, TaggedValues) {
    YamlMapping m;
    m.insert("scalar", YamlValue::tagged("!Custom", "x"));
    m.insert("quoted", YamlValue::tagged("!Custom", "12"));
    m.insert("map", YamlValue::tagged("!Point", YamlValue(YamlMapping{{"x", 1}, {"y", 2}})));
    m.insert("seq", YamlValue::tagged("!List", YamlValue(YamlSequence{1, 2})));
    m.insert("items",
             YamlValue(YamlSequence{YamlValue::tagged("!Point", YamlValue(YamlMapping{{"x", 1}})),
                                    YamlValue::tagged("!Num", 3)}));
    m.insert("binary", YamlValue::tagged("tag:yaml.org,2002:binary", "aGk="));
    m.insert("verbatim", YamlValue::tagged("tag:example.com,2024:thing", "v"));
    YamlValue v(std::move(m));
    EXPECT_EQ(yaml::to_string(v),
              "scalar: !Custom x\n"
              "quoted: !Custom '12'\n"
              "map: !Point\n  x: 1\n  y: 2\n"
              "seq: !List\n- 1\n- 2\n"
              "items:\n- !Point\n  x: 1\n- !Num 3\n"
              "binary: !!binary aGk=\n"
              "verbatim: !<tag:example.com,2024:thing> v\n");
    expect_round_trip(v);
    expect_round_trip(YamlValue::tagged("!Root", YamlValue(YamlMapping{{"a", 1}})));
}

// Every short string over an alphabet of troublesome characters must read back as
// itself, as a value, a key, a sequence item and inside a flow-written key.
TEST(YamlWriter, EveryShortStringRoundTrips) {
    const std::vector<std::string> alphabet = {
        " ", "\n", "a", "-", ":", "#", "'",  "\"",       "\t", "0", ".", "*", "?",
        "!", "|",  ">", "[", ",", "~", "\\", "\xC3\xA9", "\r", "&", "%", "{"};
    std::vector<std::string> strings = {""};
    for (const auto& a : alphabet) {
        strings.push_back(a);
        for (const auto& b : alphabet) {
            strings.push_back(a + b);
            for (const auto& c :
                 {std::string(" "), std::string("\n"), std::string("a"), std::string(":")}) {
                strings.push_back(a + b + c);
                strings.push_back(c + a + b);
            }
        }
    }
    YamlMapping as_values, as_keys;
    YamlSequence items;
    std::size_t i = 0;
    for (const auto& s : strings) {
        as_values.push_back("k" + std::to_string(i++), s);
        if (!as_keys.contains(s)) as_keys.push_back(s, 0);
        items.emplace_back(s);
    }
    YamlMapping doc;
    doc.insert("values", YamlValue(std::move(as_values)));
    doc.insert("keys", YamlValue(std::move(as_keys)));
    doc.insert("items", YamlValue(items));
    doc.insert(YamlValue(items), "flow key");
    YamlValue v(std::move(doc));
    std::string text = yaml::to_string(v);
    auto back = yaml::parse(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    const YamlSequence& got = *back->get("items")->as_sequence();
    ASSERT_EQ(got.size(), strings.size());
    for (std::size_t k = 0; k < strings.size(); ++k) {
        ASSERT_EQ(got[k], YamlValue(strings[k])) << "string #" << k << " written as:\n"
                                                 << yaml::to_string(YamlValue(strings[k]));
    }
    EXPECT_EQ(*back, v);
}

TEST(YamlWriter, RealWorldConfigurationRoundTrips) {
    auto doc = yaml::parse(R"(mixed-port: 7890
"quoted key": 1
'single': 2
anchors:
  base: &base {type: ss, cipher: aes-256-gcm, udp: true}
proxies:
  - {name: "🇯🇵 Tokyo", type: trojan, server: jp.example.com, port: 443, password: "0123", sni: jp.example.com, skip-cert-verify: false}
  - name: HK
    <<: *base
    server: hk.example.com
    port: 8388
    password: 'pa ss #1'
    plugin-opts: {mode: websocket, path: "/", mux: true}
script:
  code: |
    def main(ctx, md):
      return "DIRECT"
rules:
  - 'DOMAIN-KEYWORD,: odd,DIRECT'
  - MATCH,Proxy
empty-list: []
empty-map: {}
nothing: ~
)");
    ASSERT_TRUE(doc) << doc.error().message();
    expect_round_trip(*doc);
    EXPECT_TRUE(yaml::to_string(*doc).find("password: '0123'") != std::string::npos);
}

}  // namespace
