// The value reader against libyaml's own document loader over a varied corpus: the loader
// composes the same document independently (anchors and aliases included), and each of its
// nodes is resolved here by the public scalar rules. Every value must agree in kind, value,
// style, explicit tag, source text and position, and keep them through copies and moves.
#include <gtest/gtest.h>
#include <yaml.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/yaml.hpp"
#include "base/yaml_events.hpp"
#include "support/yaml_print.hpp"

namespace yaml_differential {
namespace {

using base::CoreTag;
using base::ScalarStyle;
using base::YamlKind;
using base::YamlValue;
namespace yaml = base::yaml;

ScalarStyle style_of(yaml_scalar_style_t s) {
    switch (s) {
        case YAML_PLAIN_SCALAR_STYLE:
            return ScalarStyle::Plain;
        case YAML_SINGLE_QUOTED_SCALAR_STYLE:
            return ScalarStyle::SingleQuoted;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
            return ScalarStyle::DoubleQuoted;
        case YAML_LITERAL_SCALAR_STYLE:
            return ScalarStyle::Literal;
        case YAML_FOLDED_SCALAR_STYLE:
            return ScalarStyle::Folded;
        default:
            return ScalarStyle::None;
    }
}

// What one loader node must read as. Only the tags this corpus uses are mapped.
class Expected {
  public:
    explicit Expected(yaml_document_t* doc) : doc_(doc) {}

    void check(int id, const YamlValue& got, const std::string& where) {
        yaml_node_t* n = yaml_document_get_node(doc_, id);
        ASSERT_NE(n, nullptr) << where;
        const std::string tag = n->tag ? reinterpret_cast<const char*>(n->tag) : "";
        const YamlValue* v = &got;
        // The loader gives untagged nodes the default tags, so `!!str` and `!` are not
        // told apart here (the reader's own tests cover them).
        const bool default_tag = tag == YAML_DEFAULT_SCALAR_TAG ||
                                 tag == YAML_DEFAULT_SEQUENCE_TAG ||
                                 tag == YAML_DEFAULT_MAPPING_TAG;
        const bool core_scalar =
            n->type == YAML_SCALAR_NODE &&
            (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:bool" ||
             tag == "tag:yaml.org,2002:null" || tag == "tag:yaml.org,2002:float");
        if (!default_tag && !core_scalar) {
            ASSERT_TRUE(got.is_tagged()) << where << " (" << tag << ")";
            EXPECT_EQ(got.as_tagged()->tag, tag) << where;
            v = &got.as_tagged()->value;
        }
        // Aliased nodes carry the alias's position; the rest their own.
        if (!aliased_) {
            EXPECT_EQ(v->mark().line, n->start_mark.line + 1) << where;
            EXPECT_EQ(v->mark().column, n->start_mark.column + 1) << where;
        }
        switch (n->type) {
            case YAML_SCALAR_NODE:
                scalar(*n, tag, *v, where);
                break;
            case YAML_SEQUENCE_NODE: {
                ASSERT_TRUE(v->is_sequence()) << where;
                const auto& seq = *v->as_sequence();
                const auto count = n->data.sequence.items.top - n->data.sequence.items.start;
                ASSERT_EQ(static_cast<std::ptrdiff_t>(seq.size()), count) << where;
                for (std::ptrdiff_t i = 0; i < count; ++i) {
                    check(n->data.sequence.items.start[i], seq[static_cast<std::size_t>(i)],
                          where + "[" + std::to_string(i) + "]");
                }
                break;
            }
            case YAML_MAPPING_NODE: {
                ASSERT_TRUE(v->is_mapping()) << where;
                const auto& map = *v->as_mapping();
                const auto count = n->data.mapping.pairs.top - n->data.mapping.pairs.start;
                ASSERT_EQ(static_cast<std::ptrdiff_t>(map.size()), count) << where;
                for (std::ptrdiff_t i = 0; i < count; ++i) {
                    const auto& pair = n->data.mapping.pairs.start[i];
                    const auto& entry = map.entry(static_cast<std::size_t>(i));
                    check(pair.key, entry.first, where + ".key" + std::to_string(i));
                    check(pair.value, entry.second, where + "." + yaml::to_string(entry.first));
                }
                break;
            }
            default:
                FAIL() << where;
        }
    }

    bool aliased_ = false;

  private:
    void scalar(const yaml_node_t& n, const std::string& tag, const YamlValue& v,
                const std::string& where) {
        const std::string_view text(reinterpret_cast<const char*>(n.data.scalar.value),
                                    n.data.scalar.length);
        const ScalarStyle style = style_of(n.data.scalar.style);
        EXPECT_EQ(v.style(), style) << where;
        YamlValue want;
        CoreTag core_tag = CoreTag::None;
        if (tag == "tag:yaml.org,2002:int") {
            want = yaml::resolve_plain(text);
            core_tag = CoreTag::Int;
        } else if (style == ScalarStyle::Plain) {
            want = yaml::resolve_plain(text);
        } else {
            want = YamlValue(text);
        }
        EXPECT_EQ(v.core_tag(), core_tag) << where;
        EXPECT_EQ(v, want) << where << ": " << text;
        EXPECT_EQ(v.kind(), want.kind()) << where;
        // Every scalar keeps its text as written, whatever it resolved to.
        if (!v.is_null() || !text.empty()) {
            EXPECT_EQ(v.source_text(), text) << where;
        }
    }

    yaml_document_t* doc_;
};

template <std::size_t N>
constexpr std::size_t lengths_size(const std::size_t (&)[N]) {
    return N;
}

// Checks one document; `aliased` where aliases make positions differ from the nodes'.
void differential(const std::string& text, bool aliased = false) {
    SCOPED_TRACE(text.substr(0, 200));
    auto got = yaml::parse(text);
    ASSERT_TRUE(got.has_value()) << got.error().message();

    yaml_parser_t parser;
    yaml_document_t doc;
    ASSERT_TRUE(yaml_parser_initialize(&parser));
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    ASSERT_TRUE(yaml_parser_load(&parser, &doc));
    Expected expected(&doc);
    expected.aliased_ = aliased;
    expected.check(1, *got, "$");

    // The same through a copy, a move and a move-assignment, and back through the writer.
    YamlValue copy = *got;
    expected.check(1, copy, "copy");
    YamlValue moved = std::move(copy);
    expected.check(1, moved, "moved");
    EXPECT_TRUE(copy.is_null());
    YamlValue assigned(std::string(40, 'x'));
    assigned = std::move(moved);
    expected.check(1, assigned, "assigned");
    auto again = yaml::parse(yaml::to_string(*got));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *got);

    yaml_document_delete(&doc);
    yaml_parser_delete(&parser);
}

TEST(YamlDifferential, AgreesWithTheLoaderOverAVariedCorpus) {
    const std::vector<std::string> corpus = {
        // Block and flow collections, every scalar style.
        "a: 1\nb: [x, 'y', \"z\", {k: v}]\nc:\n  - |\n    lit\n    eral\n  - >\n    fold\n"
        "    ed\n  - plain text\n",
        "{name: \"HK 01\", type: ss, port: 8388, udp: true, ratio: 1.5, none: ~, empty: ''}\n",
        "- - - deep\n    - [1, [2, [3, [4, [5]]]]]\n  - {a: {b: {c: {d: {e: f}}}}}\n",
        // Numbers written in every form, with source texts of every length.
        "- 0x1F\n- 0o17\n- 007\n- +12\n- -0\n- 1e3\n- .inf\n- -.Inf\n- .nan\n- 12345678\n"
        "- 123456789\n- 18446744073709551615\n- 18446744073709551616\n- -9223372036854775808\n"
        "- 3.141592653589793238\n- true\n- FALSE\n- Null\n- ~\n-\n",
        // Strings around every inline size, and non-ASCII text.
        "- ''\n- a\n- abcdefg\n- abcdefgh\n- abcdefghi\n- abcdefghijklmno\n- abcdefghijklmnop\n"
        "- abcdefghijklmnopq\n- " +
            std::string(300, 'w') +
            "\n- 香港 01\n- \"日本\\u00e9\\t\\U0001F600\"\n- 'it''s'\n- \"line\\nbreak\"\n",
        // Explicit tags: core ones, a non-specific one, local and global ones.
        "- !!int 0x10\n- !!int abc\n- !!int 0x0000000000000010\n- !Foo bar\n- !Foo {a: 1}\n"
        "- !!binary aGVsbG8=\n- !Seq [1, 2]\n- !local-tag-with-a-long-name 'x'\n",
        // Keys of every kind, complex keys included.
        "1: one\ntrue: yes\n~: null key\n'2': quoted\n[a, b]: seq key\n{x: 1}: map key\n"
        "? |\n  block key\n: v\n",
        // A big mapping (past the scan size) and a long sequence.
        [] {
            std::string s;
            for (int i = 0; i < 40; ++i)
                s += "key" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
            s += "list:\n";
            for (int i = 0; i < 200; ++i) s += "  - item number " + std::to_string(i) + "\n";
            return s;
        }(),
        // Comments, document markers and a byte order mark are not values.
        "---\n# comment\na: b # trailing\n...\n",
    };
    for (const auto& text : corpus) differential(text);
}

// Long strings keep the parser's own text blocks, cut to size: every style, lengths around
// the value's inline size and the parser's block sizes, keys, anchors and look-alikes of
// typed scalars, with the values then edited and copied.
TEST(YamlDifferential, LongTextsOfEveryStyleAndLength) {
    const std::size_t lengths[] = {15,  16,  17,  18,  23,  24,   25,   31,   32,   33,  40,
                                   47,  48,  49,  63,  64,  65,   100,  127,  128,  129, 255,
                                   256, 257, 511, 512, 513, 1000, 4095, 4096, 20000};
    std::string block = "plain:\n", flow = "{", keys;
    for (std::size_t n : lengths) {
        std::string t;
        for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('a' + (i * 7 + n) % 26);
        block += "  - " + t + "\n  - '" + t + "'\n  - \"" + t + "\"\n  - |\n    " + t +
                 "\n  - >-\n    " + t + "\n  - !Foo " + t + "\n";
        // Plain texts that start like a number, a bool or a null but are strings.
        block += "  - 1" + t + "\n  - true" + t + "\n  - null" + t + "\n  - -" + t + "\n";
        if (n > 1000) continue;  // a key is at most 1024 characters long
        flow += "k" + t + ": [" + t + ", '" + t + "'], ";
        keys += t + ": &a" + std::to_string(n) + " v" + t + "\nalias" + std::to_string(n) + ": *a" +
                std::to_string(n) + "\n";
    }
    flow += "last: x}\n";
    // A double-quoted text with escapes, a zero byte among them, and multi-byte letters.
    block += "  - \"" + std::string(20, 'e') + "\\0\\t\\u00e9" + std::string(30, 'z') + "\"\n";
    block += "  - " + std::string(10, 'x') + "香港日本新加坡台湾" + std::string(10, 'y') + "\n";
    differential(block);
    differential(flow);
    differential(keys, true);

    auto v = yaml::parse(block);
    ASSERT_TRUE(v.has_value());
    const YamlValue* zero = v->get("plain")->get(lengths_size(lengths) * 10);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->as_str(),
              std::string(20, 'e') + std::string(1, '\0') + "\t\u00e9" + std::string(30, 'z'));
    for (YamlValue& item : *v->get_mut("plain")->as_sequence_mut()) {
        YamlValue& s = item.untagged_mut();
        const std::string text(s.source_text());
        if (text.size() < 3) continue;
        YamlValue copy = s;
        s.set_source_text(s.source_text().substr(2));
        EXPECT_EQ(s.source_text(), text.substr(2));
        EXPECT_EQ(copy.source_text(), text);
        s = YamlValue(std::string(text.size() + 9, 'r'));
        EXPECT_EQ(s.source_text().size(), text.size() + 9);
    }
}

TEST(YamlDifferential, AliasesAreCopiesOfTheirAnchors) {
    const std::string text =
        "base: &b {name: &n node-with-a-long-name, port: 443, tags: [x, y]}\n"
        "copy: *b\nname: *n\nlist: [*n, *b]\nshort: &s ab\nagain: *s\n";
    differential(text, true);
    auto v = yaml::parse(text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v->get("copy"), *v->get("base"));
    EXPECT_EQ(v->get("name")->source_text(), "node-with-a-long-name");
    EXPECT_EQ(v->get("again")->source_text(), "ab");
}

TEST(YamlDifferential, MergeKeysResolveOnTheReadTree) {
    auto v = yaml::parse(
        "defaults: &d {type: ss, cipher: aes-256-gcm-with-a-long-suffix, port: 8388}\n"
        "more: &m {udp: true}\n"
        "a: {<<: *d, name: a, port: 1}\n"
        "b: {<<: [*d, *m], name: b}\n");
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(yaml::apply_merge(*v));
    auto want = yaml::parse(
        "defaults: {type: ss, cipher: aes-256-gcm-with-a-long-suffix, port: 8388}\n"
        "more: {udp: true}\n"
        "a: {name: a, port: 1, type: ss, cipher: aes-256-gcm-with-a-long-suffix}\n"
        "b: {name: b, type: ss, cipher: aes-256-gcm-with-a-long-suffix, port: 8388, udp: true}\n");
    ASSERT_TRUE(want.has_value());
    EXPECT_TRUE(v->as_mapping()->ordered_equal(*want->as_mapping()));
    EXPECT_EQ(v->get("a")->get("port")->source_text(), "1");
}

// A value's text changed in place, from a view of its own text among others.
TEST(YamlDifferential, SourceTextTakesAViewOfItself) {
    for (std::size_t n : {3, 8, 12, 16, 40}) {
        SCOPED_TRACE(n);
        const std::string text(n, 'q');
        YamlValue s(text);
        s.set_source_text(s.source_text().substr(1));
        EXPECT_EQ(s.source_text(), text.substr(1));
        YamlValue num(7);
        num.set_source_text(text);
        num.set_source_text(num.source_text().substr(2));
        EXPECT_EQ(num.source_text(), text.substr(2));
        EXPECT_EQ(num.as_u64(), 7u);
        YamlValue copy = num;
        num = YamlValue(text);
        EXPECT_EQ(copy.source_text(), text.substr(2));
        EXPECT_EQ(num.as_str(), text);
    }
}

}  // namespace
}  // namespace yaml_differential
