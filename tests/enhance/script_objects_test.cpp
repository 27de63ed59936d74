// The configuration handed to the interpreter as its own objects, against the same
// configuration handed over as its compact JSON text: what main sees, what comes back and
// the error texts must not tell the two apart.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/yaml.hpp"
#include "enhance/script.hpp"
#include "fixtures.hpp"

namespace enhance::script {
namespace {

using namespace std::chrono_literals;
using enhance::testing::map;

// What the chain did before: the lower-cased text with its checks, then the run.
ScriptOutcome from_text(std::string_view script, const base::YamlMapping& config) {
    auto json = to_compact_json_lowercased(config);
    if (!json) return ScriptOutcome{std::unexpected(json.error().chained()), {}, {}};
    if (json->size() > kMaxConfigBytes)
        return ScriptOutcome{
            std::unexpected("Configuration size exceeds maximum allowed size"), {}, {}};
    RunControl control(std::chrono::steady_clock::now() + 10s);
    return execute_script(script, *json, "P", control, ScriptLimits{}.cpu_budget);
}

ScriptOutcome from_objects(std::string_view script, const base::YamlMapping& config) {
    RunControl control(std::chrono::steady_clock::now() + 10s);
    return execute_script(script, config, "P", control, ScriptLimits{}.cpu_budget);
}

void expect_same(std::string_view script, const base::YamlMapping& config,
                 const std::string& what) {
    const ScriptOutcome objects = from_objects(script, config);
    const ScriptOutcome text = from_text(script, config);
    ASSERT_EQ(objects.result.has_value(), text.result.has_value())
        << what << "\nobjects: "
        << (objects.result ? base::yaml::to_string(base::YamlValue(*objects.result))
                           : objects.result.error())
        << "\ntext: "
        << (text.result ? base::yaml::to_string(base::YamlValue(*text.result))
                        : text.result.error());
    if (text.result) {
        EXPECT_EQ(base::yaml::to_string(base::YamlValue(*objects.result)),
                  base::yaml::to_string(base::YamlValue(*text.result)))
            << what;
        EXPECT_TRUE(objects.result->ordered_equal(*text.result)) << what;
    } else {
        EXPECT_EQ(objects.result.error(), text.result.error()) << what;
    }
    EXPECT_EQ(objects.log, text.log) << what;
    EXPECT_EQ(objects.stopped, text.stopped) << what;
}

// main's view of its argument, written without JSON: key order, property flags, the
// prototype, negative zero and the exact number values.
constexpr std::string_view kDescribe = R"(
function describe(v) {
  if (v === null) return 'null';
  if (Array.isArray(v)) return '[' + v.length + ':' + v.map(describe).join(',') + ']';
  if (typeof v === 'object') {
    const own = Reflect.ownKeys(v).map(k => {
      const d = Object.getOwnPropertyDescriptor(v, k);
      const flags = (d.writable ? 'w' : '') + (d.enumerable ? 'e' : '') + (d.configurable ? 'c' : '');
      return String(k) + '/' + flags + '=' + describe(d.value);
    });
    const proto = Object.getPrototypeOf(v) === Object.prototype ? '' : '!proto';
    return '{' + proto + own.join(',') + '}';
  }
  if (typeof v === 'number') return Object.is(v, -0) ? '-0' : String(v);
  return typeof v + ':' + v;
}
function main(config, name) {
  console.log(describe(config));
  return { seen: describe(config), name };
})";

TEST(ScriptObjects, SameViewAndResultAsTheJsonText) {
    const char* configs[] = {
        // Integers past the language's exact range, fractions, exponents, zero signs and
        // the values JSON has no form for.
        "n: {u: 18446744073709551615, i: -9223372036854775808, p: 9007199254740993, "
        "q: 9223372036854775807, f: 0.1, g: 1.5, e: 1e21, s: 1.0e-7, nz: -0.0, pz: 0.0, "
        "inf: .inf, ninf: -.inf, nan: .nan, zero: 0, neg: -5, big: 1.7976931348623157e308}",
        // Text outside ASCII, in keys and values, and the characters JSON escapes.
        "u: {\"é\": café, \"日本\": \"😀 text\", esc: \"a\\u0001b\\\"c\\\\d\\n\\t\\u007f\", "
        "latin: \"\\u00ff\\u00e9\"}",
        // Empty and null in every place.
        "e: {m: {}, l: [], ml: [{}, [], [[]], {a: {}}], nul: null, tilde: ~, bare: }\n"
        "empty: {}\nlist: []",
        // Keys that are indices to the language, keys that only look like numbers, keys
        // that are numbers or booleans, and a key the same in text as another.
        "k: {\"10\": a, \"2\": b, \"0\": c, \"-1\": d, \"01\": e, \"4294967295\": f, "
        "\"4294967294\": g, 1.5: float, true: bool, 7: int, \"7\": text, \"1e3\": x, "
        "__proto__: p, constructor: c2, \"\": empty-key}",
        // Tags are looked through.
        "t: !custom {a: !!str 1, b: !x [1, !y {c: d}]}",
        // Top-level keys that lower-case alike: first place, last value.
        "Mode: rule\nMIXED-PORT: 1\nmode: global\nRules: [MATCH]\nrules: [a, b]",
        // A deep nest.
        "d: [[[[[[[[[[{a: [[[[[[[[[[1]]]]]]]]]]}]]]]]]]]]]",
    };
    const char* scripts[] = {
        "function main(c) { return c }",
        kDescribe.data(),
        // Changes in place, and a result that shares parts of its input.
        "function main(c) { const k = Object.keys(c); c.added = { k, again: c[k[0]] }; "
        "delete c[k[k.length - 1]]; return c }",
        // A script that replaces the parser is handed the text, as it always was.
        "JSON.parse = function (t) { return { t, self: this === JSON } };\n"
        "function main(c) { return c }",
        "JSON = { parse: t => ({ len: t.length }) }; function main(c) { return c }",
        "delete globalThis.JSON; function main(c) { return c }",
    };
    for (const char* yaml : configs) {
        const base::YamlMapping config = map(yaml);
        for (const char* script : scripts) {
            expect_same(script, config, std::string(yaml) + "\n--- with ---\n" + script);
        }
    }
}

TEST(ScriptObjects, TheConfigurationTextGlobalIsTheTextRunsGlobal) {
    const base::YamlMapping config =
        map("Proxies: [{name: \"Zürich 日本 😀\", port: 443, udp: true, alpn: [h2, http/1.1]}]\n"
            "groups: [{name: g, proxies: [[a, b], [], [c]], lazy: false}]\n"
            "n: {neg: -5, f: 0.25, big: 18446744073709551615, nul: null}");
    const char* scripts[] = {
        // The text itself, byte for byte, and what parsing it gives.
        "function main(c) { const t = __pelmar_config__; return { type: typeof t, text: t, "
        "parsed: JSON.parse(t), same: JSON.stringify(JSON.parse(t)) === JSON.stringify(c) } }",
        "function main(c) { const a = __pelmar_config__, b = globalThis.__pelmar_config__; "
        "return { twice: a === b, len: b.length } }",
        // Read at the top level, before main runs.
        "const early = __pelmar_config__; function main(c) { return { early } }",
        "function main(c) { const before = Object.keys(globalThis).includes('__pelmar_config__');"
        " __pelmar_config__; return { before, after: Object.keys(globalThis)"
        ".includes('__pelmar_config__'), has: '__pelmar_config__' in globalThis } }",
        // The property as the text run defines it, once read.
        "function main(c) { __pelmar_config__; const d = Object.getOwnPropertyDescriptor("
        "globalThis, '__pelmar_config__'); return { w: d.writable, e: d.enumerable, "
        "c: d.configurable, v: typeof d.value } }",
        // Assigned before and after a read, deleted, and assigned through an heir.
        "function main(c) { __pelmar_config__ = 'mine'; return { v: __pelmar_config__, "
        "listed: Object.keys(globalThis).includes('__pelmar_config__') } }",
        "function main(c) { const a = __pelmar_config__; __pelmar_config__ = 7; "
        "return { a: a.length, v: __pelmar_config__ } }",
        "function main(c) { const d = delete globalThis.__pelmar_config__; "
        "return { d, t: typeof __pelmar_config__, has: '__pelmar_config__' in globalThis } }",
        "function main(c) { const o = Object.create(globalThis); o.__pelmar_config__ = 1; "
        "return { o: o.__pelmar_config__, own: Object.keys(o), g: typeof __pelmar_config__ } }",
        // A frozen global still reads the text and refuses the assignment.
        "function main(c) { Object.freeze(globalThis); __pelmar_config__ = 1; "
        "return { t: typeof __pelmar_config__, len: __pelmar_config__.length } }",
        // What the console logs of the global.
        "function main(c) { console.log(__pelmar_config__); return c }",
    };
    for (const char* script : scripts) expect_same(script, config, script);
}

std::string filled(std::size_t n, char c, char last) {
    std::string s;
    s.reserve(n + 1);
    s.resize(n, c);
    s.push_back(last);
    return s;
}

TEST(ScriptObjects, InputErrorsAreTheTextsErrors) {
    struct Case {
        const char* what;
        base::YamlMapping config;
        std::string error;
    };
    base::YamlMapping bad_key;
    {
        base::YamlMapping inner;
        inner.insert(base::YamlValue::sequence(), base::YamlValue(1));
        bad_key.insert(base::YamlValue("k"), base::YamlValue(std::move(inner)));
    }
    base::YamlMapping bad_text;
    {
        base::YamlMapping inner;
        inner.insert(base::YamlValue("ok"), base::YamlValue("fine"));
        inner.insert(base::YamlValue("bad"), base::YamlValue(std::string("ab\xC3")));
        bad_text.insert(base::YamlValue("list"), base::YamlValue(std::move(inner)));
    }
    base::YamlMapping bad_nested_key_text;
    {
        base::YamlMapping inner;
        inner.insert(base::YamlValue(std::string("\xFF")), base::YamlValue(1));
        bad_nested_key_text.insert(base::YamlValue("m"), base::YamlValue(std::move(inner)));
    }
    // The first fault in document order is the one named.
    base::YamlMapping two_faults;
    two_faults.insert(base::YamlValue("a"), base::YamlValue(std::string("\xC3")));
    {
        base::YamlMapping inner;
        inner.insert(base::YamlValue::sequence(), base::YamlValue(1));
        two_faults.insert(base::YamlValue("b"), base::YamlValue(std::move(inner)));
    }
    // {"s":"..."} is 8 bytes besides the string; a quote in it is written as two.
    base::YamlMapping at_limit;
    at_limit.insert(base::YamlValue("s"), base::YamlValue(filled(kMaxConfigBytes - 10, 'x', '"')));
    base::YamlMapping over_limit;
    over_limit.insert(base::YamlValue("s"), base::YamlValue(filled(kMaxConfigBytes - 9, 'x', '"')));
    base::YamlMapping over_by_escapes;
    over_by_escapes.insert(base::YamlValue("s"),
                           base::YamlValue(filled(kMaxConfigBytes / 6, '\x01', '\x01')));
    const Case cases[] = {
        {"a key that is a list", bad_key, "key must be a string"},
        {"ill-formed text", bad_text, "invalid UTF-8 byte at index 2: 0xC3"},
        {"ill-formed key", bad_nested_key_text, "invalid UTF-8 byte at index 0: 0xFF"},
        {"two faults", two_faults, "invalid UTF-8 byte at index 0: 0xC3"},
        {"at the limit", at_limit, ""},
        {"over the limit", over_limit, "Configuration size exceeds maximum allowed size"},
        {"over by escapes", over_by_escapes, "Configuration size exceeds maximum allowed size"},
    };
    for (const auto& c : cases) {
        auto size = compact_json_size_lowercased(c.config);
        auto text = to_compact_json_lowercased(c.config);
        ASSERT_EQ(size.has_value(), text.has_value()) << c.what;
        if (size) {
            EXPECT_EQ(*size, text->size()) << c.what;
        } else {
            EXPECT_EQ(size.error().chained(), text.error().chained()) << c.what;
        }

        const ScriptOutcome objects = from_objects("function main(c) { return {} }", c.config);
        if (c.error.empty()) {
            EXPECT_TRUE(objects.result.has_value()) << c.what;
        } else {
            ASSERT_FALSE(objects.result.has_value()) << c.what;
            EXPECT_EQ(objects.result.error(), c.error) << c.what;
        }
        expect_same("console.log('ran'); function main(c) { return {} }", c.config, c.what);
    }
}

// The run counts the text's size as it builds the objects: every shape counts as the text
// does, so a configuration padded to the limit runs and one byte more is refused.
TEST(ScriptObjects, TheBuiltConfigurationIsRefusedPastTheLimitAsTheTextIs) {
    for (const char* yaml :
         {"a: 1", "A: 1\na: [1, -2, 1.5, .inf, null, true, false, \"q\\\"\\\\\\b\\f\"]",
          "m: {1: x, true: y, 2.5: z, !t k: !u v, n: {}, l: [], mm: {m: {}}}",
          "s: \"\u20ac \\u0001\\u001f \u00e9\"\nl: [[], [[]], {}]",
          "n: [0, 9, 10, -1, -10, 18446744073709551615, -9223372036854775808, 1e300, -0.0]",
          "p: [{name: a, port: 1}, {name: b, port: 22}, {name: a, port: 333}]"}) {
        base::YamlMapping config = map(yaml);
        config.insert(base::YamlValue("zz"), base::YamlValue(""));
        auto bare = compact_json_size_lowercased(config);
        ASSERT_TRUE(bare) << yaml;
        ASSERT_LT(*bare, kMaxConfigBytes) << yaml;
        for (const std::size_t over : {0, 1}) {
            *config.get_mut("zz") =
                base::YamlValue(std::string(kMaxConfigBytes - *bare + over, 'x'));
            ASSERT_EQ(*compact_json_size_lowercased(config), kMaxConfigBytes + over) << yaml;
            const ScriptOutcome o = from_objects("function main(c) { return {} }", config);
            if (over) {
                ASSERT_FALSE(o.result.has_value()) << yaml;
                EXPECT_EQ(o.result.error(), "Configuration size exceeds maximum allowed size")
                    << yaml;
            } else {
                EXPECT_TRUE(o.result.has_value()) << yaml << ": " << o.result.error();
            }
        }
    }
}

// The sizes agree with the text on the fixtures of every shape.
TEST(ScriptObjects, SizeOfTheTextWithoutWritingIt) {
    for (const char* yaml :
         {"{}", "a: 1", "A: 1\na: [1, -2, 1.5, .inf, null, true, false, \"q\\\"\\\\\\b\\f\"]",
          "m: {1: x, true: y, 2.5: z, !t k: !u v, n: {}, l: []}", "s: \"€ \\u0001\\u001f \"",
          "n: [0, 9, 10, -1, -10, 18446744073709551615, -9223372036854775808, 1e300, -0.0]"}) {
        const base::YamlMapping config = map(yaml);
        auto size = compact_json_size_lowercased(config);
        auto text = to_compact_json_lowercased(config);
        ASSERT_TRUE(size && text) << yaml;
        EXPECT_EQ(*size, text->size()) << yaml << " -> " << *text;
    }
}

}  // namespace
}  // namespace enhance::script
