#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/yaml.hpp"
#include "support/neighbours.hpp"
#include "support/yaml_print.hpp"
#include "utils/yaml_transform.hpp"

namespace {

using base::YamlValue;
namespace help = utils::help;

class TransformMapping : public ::testing::Test {
  protected:
    tw_test::RecordedYamlNotices recorded;
    base::ScopedInstall<help::Notices> installed{help::notices, recorded};
};

YamlValue value(std::string_view text) {
    auto v = base::yaml::parse(text);
    EXPECT_TRUE(v) << v.error().message();
    return v ? *v : YamlValue();
}

TEST_F(TransformMapping, SyntaxErrorSendsANoticeAndFailsWithoutThePath) {
    auto r = help::transform_mapping("a: [1, 2\n", "/home/u/.tarnwick/profiles/R1.yaml");
    ASSERT_FALSE(r);
    const std::string& msg = r.error().message();
    EXPECT_TRUE(msg.starts_with("YAML syntax error: ")) << msg;
    EXPECT_EQ(msg.find("R1.yaml"), std::string::npos);
    EXPECT_EQ(r.error().cause(), nullptr);
    auto notices = recorded.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].status, "config_validate::yaml_syntax_error");
    EXPECT_EQ(notices[0].message, "YAML syntax error in /home/u/.tarnwick/profiles/R1.yaml: " +
                                      msg.substr(std::string("YAML syntax error: ").size()));
}

TEST_F(TransformMapping, DuplicateKeysAreSyntaxErrors) {
    auto r = help::transform_mapping("mode: rule\nmode: global\n", "c.yaml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "YAML syntax error: duplicate key \"mode\" at line 2 column 1");
    EXPECT_EQ(recorded.notices().size(), 1u);
}

TEST_F(TransformMapping, TopLevelMustBeAMapping) {
    for (const char* text :
         {"", "# only comments\n", "- a\n- b\n", "just text\n", "~\n", "!t {a: 1}\n"}) {
        SCOPED_TRACE(text);
        auto r = help::transform_mapping(text, "/p/x.yaml");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "failed to transform to yaml mapping \"/p/x.yaml\"");
        EXPECT_EQ(r.error().cause(), nullptr);
    }
    EXPECT_TRUE(recorded.notices().empty());
    auto ok = help::transform_mapping("\xEF\xBB\xBF{}", "/p/x.yaml");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->empty());
}

TEST_F(TransformMapping, MergeKeysAreResolved) {
    auto r = help::transform_mapping(
        "base: &b {type: ss, udp: true}\nproxies:\n  - name: a\n    <<: *b\n    udp: false\n",
        "x.yaml");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r->get("proxies")->get(0), value("{name: a, udp: false, type: ss}"));
}

TEST_F(TransformMapping, BadMergeFailsWithTheReadersErrorAsCause) {
    auto r = help::transform_mapping("a: {<<: 5}\n", "/p/m.yaml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to apply merge \"/p/m.yaml\"");
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(),
              "expected a mapping or list of mappings for merging, but found scalar");
    EXPECT_TRUE(recorded.notices().empty());
}

TEST_F(TransformMapping, NumericShortIdsKeepTheirText) {
    struct Case {
        const char* text;
        const char* path;  // where the short-id lives, as "proxies/0"
        YamlValue expected;
    };
    const Case cases[] = {
        {"proxies:\n  - name: a\n    reality-opts:\n      short-id: 0123abcd\n",
         "proxies.0.reality-opts", YamlValue("0123abcd")},
        {"proxies:\n  - reality-opts: {public-key: k, short-id: 1234}\n", "proxies.0.reality-opts",
         YamlValue("1234")},
        {"proxies: [{name: a, short-id: 1234}]\n", "proxies.0", YamlValue("1234")},
        {"r:\n  short-id: 12345678\n", "r", YamlValue("12345678")},
        {"r:\n  short-id:\t1e5 # note\n", "r", YamlValue("1e5")},
        {"r: {short-id: 0, x: 1}\n", "r", YamlValue("0")},
        {"r:\n  short-id: 0x1F\n", "r", YamlValue(31)},  // the run stops at "x": kept as read
        {"r:\n  short-id: -12\n", "r", YamlValue(-12)},
        {"r:\n  short-id: '12'\n", "r", YamlValue("12")},
        {"r:\n  short-id: abc\n", "r", YamlValue("abc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = help::transform_mapping(c.text, "p.yaml");
        ASSERT_TRUE(r) << r.error().message();
        const YamlValue* node = nullptr;
        std::string path = c.path;
        YamlValue root(std::move(*r));
        node = &root;
        for (std::size_t start = 0; node && start <= path.size();) {
            std::size_t dot = path.find('.', start);
            std::string part =
                path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            node = (!part.empty() && isdigit(static_cast<unsigned char>(part[0])))
                       ? node->get(static_cast<std::size_t>(std::stoul(part)))
                       : node->get(part);
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->get("short-id"), nullptr);
        EXPECT_EQ(*node->get("short-id"), c.expected);
    }
}

TEST_F(TransformMapping, RewriteThatChangesAnythingElseIsDropped) {
    // The quoting would also touch the string below, so the numeric value stays.
    auto r =
        help::transform_mapping("r:\n  short-id: 12\nnote: 'see short-id: 34 here'\n", "p.yaml");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r->get("r")->get("short-id"), YamlValue(12));
    EXPECT_EQ(*r->get("note"), YamlValue("see short-id: 34 here"));

    // A comment is changed too, harmlessly, so the rewrite is kept.
    auto c = help::transform_mapping("# short-id: 99\nr: {short-id: 12}\n", "p.yaml");
    ASSERT_TRUE(c);
    EXPECT_EQ(*c->get("r")->get("short-id"), YamlValue("12"));
}

TEST(ShortId, QuoteShortIds) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"short-id: 1234\n", "short-id: \"1234\"\n"},
        {"short-id:1234", "short-id:\"1234\""},
        {"{short-id: ab12, x: 1}", "{short-id: \"ab12\", x: 1}"},
        {"{short-id: ab12}", "{short-id: \"ab12\"}"},
        {"short-id: \t12\r\n", "short-id: \t\"12\"\r\n"},
        {"short-id: 12.5\n", "short-id: 12.5\n"},
        {"short-id: 12x\n", "short-id: 12x\n"},
        {"short-id: \n", "short-id: \n"},
        {"short-id: -1\n", "short-id: -1\n"},
        {"short-id: 'ab'\n", "short-id: 'ab'\n"},
        {"short-id: 1 short-id: 2", "short-id: \"1\" short-id: \"2\""},
        {"my-short-id: 5\n", "my-short-id: \"5\"\n"},
        {"no key here", "no key here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(help::quote_short_ids(c.in), c.out);
    }
}

TEST(ShortId, HasNumericShortId) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"short-id: 12", true},       {"a: [{b: {short-id: 1.5}}]", true},
        {"!t short-id: 3", true},     {"short-id: '12'", false},
        {"short-id: ~", false},       {"short-id: [1]", false},
        {"Short-Id: 12", false},      {"a: !t {short-id: 12}", false},
        {"{short-id: 12}: x", false}, {"a: [short-id, 12]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(help::has_numeric_short_id(value(c.text)), c.expected);
    }
}

TEST(ShortId, SameExceptShortId) {
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    };
    const Case cases[] = {
        {"{short-id: 12}", "{short-id: '12'}", true},
        {"[{x: {short-id: 12, y: 1}}]", "[{x: {short-id: '12', y: 1}}]", true},
        {"{!t short-id: 12}", "{!t short-id: '12'}", true},
        {"{short-id: 12}", "{short-id: 12}", true},
        {"{short-id: '12'}", "{short-id: 12}", false},
        {"{other: 12}", "{other: '12'}", false},
        {"{short-id: 12, a: 1}", "{a: 1, short-id: '12'}", false},
        {"{short-id: 12}", "{short-id: '12', b: 1}", false},
        {"[1, 2]", "[1]", false},
        {"!t {short-id: 12}", "!t {short-id: '12'}", false},
        {"a", "a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(help::same_except_short_id(value(c.a), value(c.b)), c.expected);
    }
}

}  // namespace
