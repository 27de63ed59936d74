#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "enhance/script.hpp"
#include "enhance/values.hpp"
#include "fixtures.hpp"

namespace enhance::script {
namespace {

using namespace std::chrono_literals;
using enhance::testing::map;

struct Run {
    ScriptOutcome outcome;
    const std::string& error() const { return outcome.result.error(); }
    bool ok() const { return outcome.result.has_value(); }
    const base::YamlMapping& config() const { return *outcome.result; }
};

Run run(std::string_view script, std::string_view config_json = "{}", std::string_view name = "",
        ScriptLimits limits = {}) {
    RunControl control(std::chrono::steady_clock::now() + limits.deadline);
    return Run{execute_script(script, config_json, name, control, limits.cpu_budget)};
}

TEST(ScriptRun, IdentityLowerCasesTopLevelKeysOnly) {
    auto r = run(kDefaultScriptTemplate,
                 R"({"Mixed-Port":7890,"dns":{"Enable":true},"rules":["MATCH,DIRECT"]})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.config(), map("mixed-port: 7890\ndns: {Enable: true}\nrules: [\"MATCH,DIRECT\"]"));
    EXPECT_TRUE(r.outcome.log.empty());
}

TEST(ScriptRun, ModernLanguageFeatures) {
    constexpr std::string_view script = R"(
const tag = (p) => `${p.name}-${p.type ?? 'none'}`;
function main(config, profileName) {
  const { proxies = [], ...rest } = config;
  const byType = new Map();
  for (const p of proxies) byType.set(p.type, [...(byType.get(p.type) ?? []), p.name]);
  const port = config.tun?.stack?.missing ?? 'absent';
  return {
    ...rest,
    names: proxies.map(tag),
    ss: byType.get('ss'),
    port,
    profile: `${profileName}!`,
    set: [...new Set([1, 1, 2])],
    cls: new (class A { #x = 3; get x() { return this.#x; } })().x,
  };
})";
    auto r =
        run(script, R"({"mode":"rule","proxies":[{"name":"a","type":"ss"},{"name":"b"}]})", "P");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.config(), map(R"(
mode: rule
names: [a-ss, b-none]
ss: [a]
port: absent
profile: P!
set: [1, 2]
cls: 3
)"));
}

TEST(ScriptRun, ThrowingMainKeepsEarlierLogLines) {
    auto r = run("function main(c){ console.log('before'); throw new Error('boom'); }");
    EXPECT_EQ(r.error(), "Script execution failed: Error: boom");
    ASSERT_EQ(r.outcome.log.size(), 1u);
    EXPECT_EQ(r.outcome.log[0], (LogLine{"log", "\"before\""}));
}

TEST(ScriptRun, FailureTexts) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"function main(c){ return c", "main function should return object"},  // syntax
        {"function main(c){ throw null }", "main function should return object"},
        {"function main(c){ throw undefined }", "main function should return object"},
        {"var x = 1;", "Script execution failed: ReferenceError: main is not defined"},
        {"module.exports = { main: (c) => c }",
         "Script execution failed: ReferenceError: module is not defined"},
        {"function main(c){ throw 'plain text' }", "Script execution failed: plain text"},
        // What the script returns is not taken for a throw.
        {"function main(c){ return '__error_flag__ x' }", "Script execution failed"},
        {"function main(c){ return null }", "Script execution failed"},
        {"function main(c){ return 3 }", "Script execution failed"},
        {"function main(c){ return [1] }", "Script execution failed"},
        {"function main(c){ return 'x' }", "Script execution failed"},
        {"function main(c){ return undefined }", "Script execution failed"},
        {"function main(c){ return JSON.stringify({a:1}) }", "Script execution failed"},
        // A lone surrogate thrown reaches the completion value and has no UTF-8 form.
        {"function main(c){ throw '\\uD800' }", "Failed to convert JS string to std string"},
    };
    for (const auto& c : cases) {
        auto r = run(c.script);
        ASSERT_FALSE(r.ok()) << c.script;
        EXPECT_EQ(r.error(), c.error) << c.script;
        EXPECT_TRUE(r.outcome.log.empty()) << c.script;
    }
}

TEST(ScriptRun, QuotedEmptyObjectAndAsyncMainGiveEmptyMapping) {
    for (const char* script :
         {"function main(c){ return '{}' }", "async function main(c){ await null; return c }"}) {
        auto r = run(script, R"({"a":1})");
        ASSERT_TRUE(r.ok()) << script << ": " << r.error();
        EXPECT_TRUE(r.config().empty()) << script;
    }
}

TEST(ScriptRun, NumbersPassThroughTheLanguageNumberType) {
    auto r = run(kDefaultScriptTemplate, R"({"f":1.0,"big":9007199254740993,"neg":-5})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.config().get("f")->is_u64());
    EXPECT_NE(*r.config().get("big")->as_u64(), 9007199254740993u);
    EXPECT_EQ(*r.config().get("neg")->as_i64(), -5);
}

TEST(ScriptRun, EachRunHasAFreshGlobal) {
    auto first = run("globalThis.leak = 1; var shared = 2; function main(c){ return c }");
    ASSERT_TRUE(first.ok());
    auto second = run("function main(c){ return { leak: typeof leak, shared: typeof shared } }");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.config(), map("leak: undefined\nshared: undefined"));
}

TEST(ScriptConsole, MethodsAndMessages) {
    constexpr std::string_view script = R"(
console.log('hi');
console.info({a: 1});
console.error('x', 'ignored');
console.debug();
console.warn([1]);
console.table(null);
__pelmar_log__('custom', 5);
function main(c){ return c })";
    auto r = run(script);
    ASSERT_TRUE(r.ok()) << r.error();
    const ItemLog want = {
        {"log", "\"hi\""},      {"info", "{\n  \"a\": 1\n}"}, {"error", "\"x\""},
        {"debug", "undefined"}, {"warn", "[\n  1\n]"},        {"table", "null"},
        {"custom", "5"},
    };
    EXPECT_EQ(r.outcome.log, want);
}

TEST(ScriptConsole, NativeFunctionArgumentErrors) {
    constexpr std::string_view script = R"(
const errs = [];
for (const f of [() => __pelmar_log__(), () => __pelmar_log__('a'),
                 () => __pelmar_log__('\uD800', 'x'), () => __pelmar_log__('a', '\uDC00'),
                 () => __pelmar_log__({ toString() { throw 'own' } }, 'x')]) {
  try { f(); errs.push('none'); } catch (e) { errs.push(e.toString()); }
}
function main(c){ return { errs, len: __pelmar_log__.length } })";
    auto r = run(script);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.config(), map(R"(
errs: [Missing level argument, Missing data argument, Failed to convert level to string,
       Failed to convert data to string, own]
len: 2
)"));
    EXPECT_TRUE(r.outcome.log.empty());
}

TEST(ScriptConsole, LineLimitThrowsOnThe1001stCall) {
    constexpr std::string_view script = R"(
let caught = null;
for (let i = 0; i < 1001; i++) {
  try { console.log(i); } catch (e) { caught = `${i}:${e}`; }
}
function main(c){ return { caught } })";
    auto r = run(script);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.config(), map("caught: '1000:Maximum number of log outputs exceeded'"));
    ASSERT_EQ(r.outcome.log.size(), 1000u);
    EXPECT_EQ(r.outcome.log.back(), (LogLine{"log", "999"}));
}

TEST(ScriptConsole, ByteLimitCountsLevelAndMessage) {
    // "big" and its message leave 3 of the 1,048,576 bytes: "ok"+"xyz" is too much and
    // stores nothing, "ok"+"x" fits exactly, and then nothing fits.
    constexpr std::string_view script = R"(
const res = [];
const tryLog = (l, m) => { try { __pelmar_log__(l, m); res.push('ok'); } catch (e) { res.push(String(e)); } };
tryLog('big', 'x'.repeat(1048572 - 2));
tryLog('ok', 'xyz');
tryLog('ok', 'x');
tryLog('ok', 'x');
function main(c){ return { res } })";
    auto r = run(script);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.config(),
              map("res: [ok, Maximum output size exceeded, ok, Maximum output size exceeded]"));
    EXPECT_EQ(r.outcome.log.size(), 2u);
}

TEST(ScriptLimits, ResultSizeBoundary) {
    // Only the size limit: a result this large under a sanitizer came past the CPU budget.
    const ScriptLimits untimed{.deadline = std::chrono::hours(1),
                               .cpu_budget = std::chrono::hours(1)};
    // {"a":"…"} is 8 bytes around the string.
    const std::string fits =
        "function main(c){ return { a: 'x'.repeat(" + std::to_string(kMaxResultBytes - 8) + ") } }";
    auto ok = run(fits, "{}", "", untimed);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok.config().get("a")->as_str()->size(), kMaxResultBytes - 8);

    const std::string over =
        "function main(c){ return { a: 'x'.repeat(" + std::to_string(kMaxResultBytes - 7) + ") } }";
    auto bad = run(over, "{}", "", untimed);
    EXPECT_EQ(bad.error(), "Script result exceeds maximum allowed size");
}

TEST(ScriptLimits, ProfileNameIsEscapedIntoTheCall) {
    const std::string name = "it's a \\ back\nslash\r name";
    auto r = run("function main(c, name){ return { name } }", "{}", name);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r.config().get("name")->as_str(), name);
}

TEST(ScriptLimits, ProfileNameLength) {
    // 512 apostrophes escape to 1024 bytes: the largest name that passes.
    auto fits =
        run("function main(c, name){ return { n: name.length } }", "{}", std::string(512, '\''));
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(*fits.config().get("n")->as_u64(), 512u);

    EXPECT_EQ(run(kDefaultScriptTemplate, "{}", std::string(513, '\'')).error(),
              "Name parameter too long");
    EXPECT_EQ(run(kDefaultScriptTemplate, "{}", std::string(1025, 'a')).error(),
              "Name parameter too long");
    // Longer than 10240 bytes: cut at a character boundary first, still too long.
    std::string multibyte;
    for (int i = 0; i < 4000; ++i) multibyte += "\xE2\x82\xAC";  // 12,000 bytes
    EXPECT_EQ(run(kDefaultScriptTemplate, "{}", multibyte).error(), "Name parameter too long");
    EXPECT_EQ(escape_profile_name("a'b\\c\nd\re").value(), "a\\'b\\\\c\\nd\\re");
}

TEST(ScriptLimits, EndlessLoopIsStoppedAtTheDeadline) {
    ScriptLimits limits{.deadline = 200ms, .cpu_budget = std::chrono::hours(1)};
    for (const char* script :
         {"function main(c){ for(;;){} }", "while (true) {} function main(c){ return c }",
          "function main(c){ try { for(;;){} } catch (e) { return c } }",
          // Catastrophic backtracking, stopped inside the matcher.
          "function main(c){ return { m: /(a+)+b/.test('a'.repeat(64)) } }"}) {
        auto r = run(script, "{}", "", limits);
        EXPECT_EQ(r.outcome.stopped, StopReason::Deadline) << script;
        EXPECT_FALSE(r.ok()) << script;
    }
    // The thread's context is still usable after a stopped run.
    EXPECT_TRUE(run(kDefaultScriptTemplate).ok());
}

TEST(ScriptLimits, CpuBudgetStandsInForTheIterationLimit) {
    ScriptLimits limits{.deadline = std::chrono::hours(1), .cpu_budget = 50ms};
    auto r = run("function main(c){ let i = 0; for(;;){ i++ } }", "{}", "", limits);
    EXPECT_EQ(r.outcome.stopped, StopReason::Budget);
    EXPECT_EQ(r.error(), "main function should return object");
}

TEST(ScriptLimits, CancelledRunDoesNotStart) {
    RunControl control(std::chrono::steady_clock::now() + 1h);
    control.cancel();
    auto out =
        execute_script("function main(c){ console.log(1); return c }", "{}", "", control, 1h);
    EXPECT_EQ(out.stopped, StopReason::Deadline);
    EXPECT_TRUE(out.log.empty());
}

TEST(ScriptResult, ParseTable) {
    struct Case {
        std::string text;
        bool ok;
        const char* yaml;  // expected mapping when ok
    };
    std::string nest128, nest129;
    for (int i = 0; i < 127; ++i) nest128 += "{\"a\":";
    nest128 += "{}";
    for (int i = 0; i < 127; ++i) nest128 += "}";
    nest129 = "{\"b\":" + nest128 + "}";
    const Case cases[] = {
        {R"({"a":1})", true, "a: 1"},
        {" \t\n{\"a\":1}\u3000\u00A0", true, "a: 1"},
        {R"("{}")", true, "{}"},
        {R"('{}')", true, "{}"},
        {R"("{"a":1}")", true, "a: 1"},  // the outer quotes go, the inner stay
        {R"("{\"a\":1}")", false, nullptr},
        {R"({"a":1} x)", false, nullptr},
        {R"([1])", false, nullptr},
        {"", false, nullptr},
        {R"({"a":1,"a":2})", false, nullptr},
        {nest128, true, nullptr},
        {nest129, false, nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_script_result(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (r && c.yaml) {
            EXPECT_EQ(*r, map(c.yaml)) << c.text;
        }
    }
    auto numbers = parse_script_result(R"({"b":-1,"c":1.5,"d":18446744073709551615})");
    ASSERT_TRUE(numbers);
    EXPECT_TRUE(numbers->get("b")->is_i64());
    EXPECT_TRUE(numbers->get("c")->is_f64());
    EXPECT_TRUE(numbers->get("d")->is_u64());
}

TEST(ScriptInput, CompactJsonOfTheConfiguration) {
    auto m = map(R"(
a: "quote \" and \\ and \n and \u0001"
b: [1, -2, 1.5, .inf, null, true]
c: {1: x, true: y, nested: {k: v}}
d: !custom tagged
e: "€ ok"
)");
    auto json = to_compact_json_lowercased(m);
    ASSERT_TRUE(json) << json.error().message();
    EXPECT_EQ(*json, R"({"a":"quote \" and \\ and \n and \u0001","b":[1,-2,1.5,null,null,true],)"
                     R"("c":{"1":"x","true":"y","nested":{"k":"v"}},"d":"tagged","e":"€ ok"})");

    base::YamlMapping bad;
    base::YamlMapping inner;
    inner.insert(base::YamlValue::sequence(), base::YamlValue(1));
    bad.insert(base::YamlValue("k"), base::YamlValue(std::move(inner)));
    EXPECT_FALSE(to_compact_json_lowercased(bad));
    base::YamlMapping invalid;
    invalid.insert(base::YamlValue("k"), base::YamlValue(std::string("\xC3")));
    EXPECT_FALSE(to_compact_json_lowercased(invalid));
}

// The script's input is written from the configuration in place, with the keys the
// lower-cased copy would hold: repeats that differ in case keep the first place and the
// last value, keys without a text are left out.
TEST(ScriptInput, LowerCasedInputWithoutACopy) {
    auto m = map(R"(
Mixed-Port: 7890
DNS: {Enable: true}
mixed-port: 7891
!t Tagged-Key: x
rules: ["MATCH,DIRECT", "é"]
)");
    m.insert(base::YamlValue::sequence(), base::YamlValue(1));
    auto lowered = to_compact_json_lowercased(m);
    ASSERT_TRUE(lowered) << lowered.error().message();
    EXPECT_EQ(*lowered, *to_compact_json_lowercased(enhance::lowercase_keys(m)));
    EXPECT_EQ(
        *lowered,
        R"({"mixed-port":7891,"dns":{"Enable":true},"tagged-key":"x","rules":["MATCH,DIRECT","é"]})");
    // The moving form gives what the copying one gives.
    base::YamlMapping copy = m;
    EXPECT_TRUE(enhance::lowercase_keys(std::move(copy)).ordered_equal(enhance::lowercase_keys(m)));
    base::YamlMapping invalid;
    invalid.insert(base::YamlValue("K"), base::YamlValue(std::string("\xC3")));
    EXPECT_FALSE(to_compact_json_lowercased(invalid));
}

// Text outside ASCII goes to the interpreter and back unchanged, through both of its
// string forms (one byte per unit, and two).
TEST(ScriptRun, TextOutsideAsciiRoundTrips) {
    const std::string config = R"({"a":"café é","b":"日本 😀","c":"plain"})";
    auto r = run(R"(function main(c) { c.d = c.b + '\u00ff'; c.e = '\u00ff\u00e9'; return c; })",
                 config);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r.config().get("a")->as_str(), "café é");
    EXPECT_EQ(*r.config().get("b")->as_str(), "日本 😀");
    EXPECT_EQ(*r.config().get("d")->as_str(), "日本 😀ÿ");
    EXPECT_EQ(*r.config().get("e")->as_str(), "ÿé");
    auto latin1 = run("function main(c) { return c; }", R"({"a":"caf\u00e9 \u00ff"})");
    ASSERT_TRUE(latin1.ok()) << latin1.error();
    EXPECT_EQ(*latin1.config().get("a")->as_str(), "café ÿ");
    auto lone = run(R"(function main(c) { c.x = '\ud800'; return c; })");
    EXPECT_FALSE(lone.ok());
}

TEST(ScriptCheck, TopLevelOnlyWithTheCheckConsole) {
    EXPECT_TRUE(check_syntax("console.log(1); function main(c){ throw 1 }", {}));
    auto warn = check_syntax("console.warn(1); function main(c){ return c }", {});
    ASSERT_FALSE(warn);
    EXPECT_NE(warn.error().find("TypeError"), std::string::npos) << warn.error();
    auto syntax = check_syntax("function main(c){ return c", {});
    ASSERT_FALSE(syntax);
    EXPECT_NE(syntax.error().find("SyntaxError"), std::string::npos) << syntax.error();
    EXPECT_FALSE(check_syntax("__pelmar_log__('a','b')", {}));
}

TEST(ScriptCheck, EndlessTopLevelLoopIsStopped) {
    auto r = check_syntax("for(;;){}",
                          ScriptLimits{.deadline = 200ms, .cpu_budget = std::chrono::hours(1)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "script check timed out after 200ms");
}

}  // namespace
}  // namespace enhance::script
