// main's result read straight from the interpreter's objects, against the same result
// written by JSON.stringify and read back from the text: the values, their number kinds,
// key order, the logs and the error texts must not tell the two apart.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "base/yaml.hpp"
#include "enhance/script.hpp"
#include "fixtures.hpp"
#include "platform/heap.hpp"
#include "support/forked_child.hpp"
#include "support/log_capture.hpp"

namespace enhance::script {
namespace {

using namespace std::chrono_literals;

// A stringify of the script's own is not the engine's, so the run goes through the text.
constexpr std::string_view kThroughText =
    "const __engine_stringify = JSON.stringify;\n"
    "JSON.stringify = function (v) { return __engine_stringify(v) };\n";

struct ResultRun {
    ScriptOutcome outcome;
    std::string logged;  // the run's console lines about its result
};

ResultRun run_result_script(const std::string& script) {
    tw_test::LogCapture capture;
    // The result's own limits are what these runs meet, never the time ones: a large result
    // under a sanitizer came past the CPU budget.
    RunControl control(std::chrono::steady_clock::now() + std::chrono::hours(1));
    ResultRun r{
        execute_script(script, enhance::testing::map("a: 1"), "P", control, std::chrono::hours(1)),
        {}};
    const std::string all = capture.text();
    for (std::size_t at = all.find("Script execution error"); at != std::string::npos;
         at = all.find("Script execution error", at + 1)) {
        r.logged += all.substr(at, all.find('\n', at) - at) + "\n";
    }
    return r;
}

// A value with its kinds spelled out: number kinds and exact doubles are part of it.
std::string kinds_of(const base::YamlValue& v) {
    switch (v.kind()) {
        case base::YamlKind::Null:
            return "~";
        case base::YamlKind::Bool:
            return *v.as_bool() ? "true" : "false";
        case base::YamlKind::Number:
            if (v.is_u64()) return fmt::format("u:{}", *v.as_u64());
            if (v.is_f64()) return fmt::format("f:{:.17g}", *v.as_f64());
            return fmt::format("i:{}", *v.as_i64());
        case base::YamlKind::String: {
            std::string out = "'";
            const std::string_view text = *v.as_str();
            for (const char c : text) {
                const auto b = static_cast<unsigned char>(c);
                out += b < 0x20 ? fmt::format("<{:02x}>", b) : std::string(1, c);
            }
            return out + "'";
        }
        case base::YamlKind::Sequence: {
            std::string out = "[";
            for (const auto& e : *v.as_sequence()) out += kinds_of(e) + ",";
            return out + "]";
        }
        case base::YamlKind::Mapping: {
            std::string out = "{";
            for (const auto& [k, e] : *v.as_mapping()) out += kinds_of(k) + "=" + kinds_of(e) + ",";
            return out + "}";
        }
        case base::YamlKind::Tagged:
            return "!" + kinds_of(v.as_tagged()->value);
    }
    return "?";
}

std::string outcome_text(const ScriptOutcome& o) {
    return o.result ? kinds_of(base::YamlValue(*o.result)) : "error: " + o.result.error();
}

// Empty when the texts agree, else where they part (outcomes can be megabytes long).
std::string parting(const std::string& a, const std::string& b) {
    if (a == b) return {};
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t from = at < 60 ? 0 : at - 60;
    return fmt::format("at byte {}:\n  {}\n  {}", at, a.substr(from, 160), b.substr(from, 160));
}

// Runs the script both ways; the outcomes must agree, and the direct one is returned.
ScriptOutcome both_ways(const std::string& script, const std::string& what) {
    ResultRun direct = run_result_script(script);
    ResultRun text = run_result_script(std::string(kThroughText) + script);
    EXPECT_EQ(parting(outcome_text(direct.outcome), outcome_text(text.outcome)), "") << what;
    EXPECT_EQ(direct.outcome.log, text.outcome.log) << what;
    EXPECT_EQ(direct.outcome.stopped, text.outcome.stopped) << what;
    EXPECT_EQ(direct.logged, text.logged) << what;
    return std::move(direct.outcome);
}

TEST(ResultObjects, ReadDirectlyAsTheTextReadsIt) {
    struct Case {
        const char* what;
        const char* script;
        const char* expected;  // the outcome as kinds_of writes it
    };
    const Case cases[] = {
        {"keys: indices first, ascending, then names in creation order",
         "function main() { return { b: 1, 2: 'two', a: [1, 'x', null, true, false], 1: {} } }",
         "{'1'={},'2'='two','b'=u:1,'a'=[u:1,'x',~,true,false,],}"},
        {"numbers: zero signs, integer kinds, fractions, exponents, values JSON has no form for",
         "function main() { return { z: 0, nz: -0, neg: -1, half: 1.5, i32: -2147483648,"
         " safe: 2**53, past: 2**53 + 2, i63: 2**63, u64: 2**64, ni63: -(2**63), e21: 1e21,"
         " small: 1e-7, tiny: 5e-324, max: Number.MAX_VALUE, nan: NaN, inf: Infinity,"
         " ninf: -Infinity } }",
         // 2**63 is written 9223372036854776000, which still fits an unsigned integer.
         "{'z'=u:0,'nz'=u:0,'neg'=i:-1,'half'=f:1.5,'i32'=i:-2147483648,"
         "'safe'=u:9007199254740992,'past'=u:9007199254740994,'i63'=u:9223372036854776000,"
         "'u64'=f:1.8446744073709552e+19,'ni63'=f:-9.2233720368547758e+18,'e21'=f:1e+21,"
         "'small'=f:9.9999999999999995e-08,'tiny'=f:4.9406564584124654e-324,"
         "'max'=f:1.7976931348623157e+308,'nan'=~,'inf'=~,'ninf'=~,}"},
        {"text outside ASCII and the characters JSON escapes",
         "function main() { return { s: 'é日😀\\u0000\\u0001\"\\\\\\n\\t\\u007f', 'é😀': 1 } }",
         "{'s'='é日😀<00><01>\"\\<0a><09>\x7f','é😀'=u:1,}"},
        {"undefined, functions and symbols are left out of objects and null in arrays",
         "function main() { return { u: undefined, f() {}, sym: Symbol('x'), [Symbol('k')]: 1,"
         " arr: [undefined, Symbol('y'), function () {}, 1], last: 2 } }",
         "{'arr'=[~,~,~,u:1,],'last'=u:2,}"},
        {"a hole reads through to the prototype; other own properties of an array are not written",
         "Array.prototype[1] = 'from the prototype';\n"
         "function main() { const a = [0, , 2, , ]; a.extra = 'x'; return { a } }",
         "{'a'=[u:0,'from the prototype',u:2,~,],}"},
        {"class instances and built-in objects",
         "class P { constructor() { this.x = 1 } }\n"
         "function main() { return { p: new P(), d: new Date(0), m: new Map([[1, 2]]),"
         " n: new Number(3), s: new String('s'), b: new Boolean(false), bare: Object.create(null),"
         " re: /x/g, err: new Error('e'), ta: new Uint8Array(2) } }",
         "{'p'={'x'=u:1,},'d'='1970-01-01T00:00:00.000Z','m'={},'n'=u:3,'s'='s','b'=false,"
         "'bare'={},'re'={},'err'={},'ta'={'0'=u:0,'1'=u:0,},}"},
        {"toJSON, own, hidden and on the array prototype",
         "Array.prototype.toJSON = function () { return 'arr' };\n"
         "function main() { const o = { x: 1 };"
         " Object.defineProperty(o, 'toJSON', { value: () => 'hidden' });"
         " return { o, own: { toJSON() { return { y: 2 } } }, list: [1] } }",
         "{'o'='hidden','own'={'y'=u:2,},'list'='arr',}"},
        {"getters run once, and a getter may remove a later member",
         "let n = 0;\n"
         "function main() { return { get a() { console.log('get'); delete this.b; return ++n },"
         " b: 2, c: 3 } }",
         "{'a'=u:1,'c'=u:3,}"},
        {"a proxy inside the result",
         "function main() { return { p: new Proxy({ a: 1 }, { get: (t, k) => k === 'a' ? 2 : t[k] "
         "}) } }",
         "{'p'={'a'=u:2,},}"},
        {"a proxy as the result",
         "function main() { return new Proxy({ a: 1 }, { get: () => 5 }) }", "{'a'=u:5,}"},
        {"a stringify replaced while main runs is not the one called",
         "function main() { JSON.stringify = () => '{\"late\":1}'; return { a: 1 } }",
         "{'a'=u:1,}"},
        {"the text of a stringify replaced before main",
         "JSON.stringify = () => '{\"early\":1}'; function main() { return { a: 1 } }",
         "{'early'=u:1,}"},
        {"a string holding an object's text", "function main() { return '{}' }", "{}"},
        {"keys are lower-cased afterwards",
         "function main() { return { A: 1, a: 2, B: { C: 3 } } }", "{'a'=u:2,'b'={'C'=u:3,},}"},
        {"keys repeated across many objects beside strings of each storage: Latin-1 past ASCII, "
         "two-byte, joined",
         "function main() { const list = [];"
         " for (let i = 0; i < 1500; ++i) list.push({ name: 'n' + i, 'é': 'é' + i, 'k\"\\n': i,"
         " '日': '日' + i, 7: [i], joined: ('j' + i).padEnd(40, '.') + i, [i % 3 ? 'a' : 'b']: i "
         "});"
         " return { list } }",
         nullptr},
        {"nested 128 deep",
         "function main() { let v = 1; for (let i = 0; i < 127; ++i) v = i % 2 ? [v] : { v };"
         " return { v } }",
         nullptr},
    };
    for (const auto& c : cases) {
        const ScriptOutcome o = both_ways(c.script, c.what);
        if (c.expected) {
            EXPECT_EQ(outcome_text(o), c.expected) << c.what;
        } else {
            EXPECT_TRUE(o.result.has_value()) << c.what << ": " << outcome_text(o);
        }
    }
    // The getter ran once in each way: its log line is there once.
    const ScriptOutcome getter = both_ways(
        "function main() { return { get a() { console.log('get'); return 1 } } }", "getter log");
    ASSERT_EQ(getter.log.size(), 1u);
    EXPECT_EQ(getter.log[0].message, "\"get\"");
}

TEST(ResultObjects, FailuresAreTheTextsFailures) {
    struct Case {
        const char* what;
        const char* script;
        const char* error;
        const char* logged;  // a part of the logged reason, or nothing
    };
    const Case cases[] = {
        // What JSON.stringify throws is the script's failure, and shown as such.
        {"a cycle", "function main() { const o = { a: [] }; o.a.push(o); return o }",
         "Script execution failed: TypeError: cyclic object value",
         "invalid literal at line 1 column 1"},
        {"nested 129 deep",
         "function main() { let v = 1; for (let i = 0; i < 128; ++i) v = i % 2 ? [v] : { v };"
         " return { v } }",
         "Script execution failed", "recursion limit exceeded"},
        {"nested past the text reader's depth",
         "function main() { let v = 1; for (let i = 0; i < 600; ++i) v = { v }; return v }",
         "Script execution failed", "JSON parse error: recursion limit exceeded"},
        // The engine's own writer refuses what the reader declined past the limit.
        {"nested 100,000 deep",
         "function main() { let v = 1; for (let i = 0; i < 100000; ++i) v = i % 2 ? [v] : { v };"
         " return { v } }",
         "Script execution failed: InternalError: too much recursion", nullptr},
        {"a big integer", "function main() { return { b: 1n } }",
         "Script execution failed: TypeError: BigInt value can't be serialized in JSON", nullptr},
        {"a lone surrogate in a value", "function main() { return { s: 'a\\ud800' } }",
         "Script execution failed", "surrogate"},
        {"a lone surrogate in a key", "function main() { return { ['\\udc00']: 1 } }",
         "Script execution failed", "surrogate"},
        {"an array", "function main() { return [1] }", "Script execution failed",
         "invalid type: array, expected a JSON object"},
        {"a number", "function main() { return 5 }", "Script execution failed",
         "invalid type: number, expected a JSON object"},
        {"a string", "function main() { return 'text' }", "Script execution failed", nullptr},
        {"null", "function main() { return null }", "Script execution failed", nullptr},
        {"nothing", "function main() {}", "Script execution failed", nullptr},
        {"a function", "function main() { return function () {} }",
         "main function should return object", nullptr},
        {"a thrown error", "function main() { throw new Error('no') }",
         "Script execution failed: Error: no", nullptr},
        {"a stringify that is no function", "JSON.stringify = 5; function main() { return {} }",
         "Script execution failed: TypeError: j is not a function", nullptr},
    };
    for (const auto& c : cases) {
        ResultRun direct = run_result_script(c.script);
        ResultRun text = run_result_script(std::string(kThroughText) + c.script);
        ASSERT_FALSE(direct.outcome.result.has_value()) << c.what;
        EXPECT_EQ(direct.outcome.result.error(), c.error) << c.what;
        EXPECT_EQ(outcome_text(direct.outcome), outcome_text(text.outcome)) << c.what;
        EXPECT_EQ(direct.logged, text.logged) << c.what;
        if (c.logged) {
            EXPECT_NE(direct.logged.find(c.logged), std::string::npos) << c.what;
        }
    }
}

// The size of the result's text is counted without writing it: right at the limit the
// result is taken, one byte past it refused, whatever the bytes are made of.
TEST(ResultObjects, SizeLimitCountsTheTextsBytes) {
    const std::size_t limit = kMaxResultBytes;
    // {"s":"..."}: 8 bytes besides the string; each unit below is 36 bytes of text: every
    // escape JSON has, a character it leaves alone, and two, three and four UTF-8 bytes.
    const std::string unit = "\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\\u007fé€😀";
    const std::size_t units = (limit - 8) / 36;
    const std::size_t pad = limit - 8 - units * 36;
    struct Case {
        std::string what;
        std::string script;
        bool taken;
    };
    auto escapes = [&](std::size_t extra) {
        return fmt::format("function main() {{ return {{ s: '{}'.repeat({}) + 'x'.repeat({}) }} }}",
                           unit, units, pad + extra);
    };
    // Members left out, nulls in arrays, numbers of every length and index keys; the pad
    // is worked out from the text of the rest (all ASCII, so its length is its size).
    auto shapes = [&](std::size_t extra) {
        return fmt::format(
            "function main() {{\n"
            "  const arr = [];\n"
            "  for (let i = 0; i < 200000; ++i) arr.push(i % 7 ? i * 37 : [1.5e-7, -0, NaN, "
            "undefined,"
            " Symbol('s'), 2**60, 0.1, 1e21, -12345, true, null, {{ 3: 'x', u: undefined }}][i % "
            "12]);\n"
            "  const r = {{ arr, gone: undefined, 7: {{}}, p: '' }};\n"
            "  r.p = 'x'.repeat({} - JSON.stringify(r).length + {});\n"
            "  return r;\n"
            "}}",
            limit, extra);
    };
    const Case cases[] = {
        {"escapes at the limit", escapes(0), true},
        {"escapes one past", escapes(1), false},
        {"shapes at the limit", shapes(0), true},
        {"shapes one past", shapes(1), false},
    };
    for (const auto& c : cases) {
        const ScriptOutcome o = both_ways(c.script, c.what);
        if (c.taken) {
            EXPECT_TRUE(o.result.has_value()) << c.what << ": " << outcome_text(o).substr(0, 200);
        } else {
            ASSERT_FALSE(o.result.has_value()) << c.what;
            EXPECT_EQ(o.result.error(), "Script result exceeds maximum allowed size") << c.what;
        }
    }
}

// Far past the limit the result is refused as the text would be, without its text being
// made; what would make the text fail first still does.
TEST(ResultObjects, FarPastTheLimitIsRefusedAsTheTextIs) {
    const std::string far = std::to_string(3 * kMaxResultBytes);
    const std::string half = std::to_string(kMaxResultBytes / 2 + 1);
    const std::string too_large = "Script result exceeds maximum allowed size";
    struct Case {
        std::string what;
        std::string script;
        std::string error;
    };
    const Case cases[] = {
        {"a string", "function main(c) { c.big = 'x'.repeat(" + far + "); return c }", too_large},
        {"a key", "function main() { return { ['k'.repeat(" + far + ")]: 1 } }", too_large},
        {"two halves, deep",
         "function main() { return { a: 'x'.repeat(" + half + "), b: [1, { c: 'y'.repeat(" + half +
             ") }], d: null } }",
         too_large},
        {"a lone surrogate",
         "function main() { return { a: '\\uD800' + 'x'.repeat(" + far + ") } }", too_large},
        {"main's string", "function main() { return 'x'.repeat(" + far + ") }", too_large},
        {"a big integer after it",
         "function main() { return { a: 'x'.repeat(" + far + "), b: 1n } }",
         "Script execution failed: TypeError: BigInt value can't be serialized in JSON"},
    };
    for (const auto& c : cases) {
        const ScriptOutcome o = both_ways(c.script, c.what);
        ASSERT_FALSE(o.result.has_value()) << c.what;
        EXPECT_EQ(o.result.error(), c.error) << c.what;
    }
}

std::size_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

// The engine's first run sets up what later runs reuse, so a run measured after it counts
// only its own memory.
void warm_engine(RunControl& control) {
    const auto warm = execute_script("function main(c) { return c }", enhance::testing::map("a: 1"),
                                     "P", control, ScriptLimits{}.cpu_budget);
    ASSERT_TRUE(warm.result.has_value());
}

// A script that builds a 200 MB string and returns a small configuration leaves the process
// about as resident as before: the heap gives back what the run freed.
TEST(ResultMemory, WhatALargeRunBuiltIsNotKeptResident) {
    tw_test::expect_fresh_child_passes([] {
        platform::heap::keep_large_blocks();
        RunControl control(std::chrono::steady_clock::now() + 120s);
        ASSERT_NO_FATAL_FAILURE(warm_engine(control));
        // One string of 200 MB, and as much in small pieces: a million strings and objects.
        for (const char* script :
             {"function main(c) { const parts = []; for (let i = 0; i < 200; i++) "
              "parts.push(String(i).padEnd(1024 * 1024, 'x')); const s = parts.join(''); "
              "c.n = s.length + s.indexOf('y'); return c }",
              "function main(c) { const a = []; for (let i = 0; i < 1000000; i++) "
              "a.push({ k: 'v'.repeat(100) + i, i }); c.n = a.length; return c }"}) {
            std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again here
            const std::size_t rss_before = status_kib("VmRSS");
            // A budget no slow or instrumented build runs out of: the run's size is what
            // counts here, not its speed.
            const auto o = execute_script(script, enhance::testing::map("a: 1"), "P", control,
                                          std::chrono::seconds(60));
            ASSERT_TRUE(o.result.has_value()) << o.result.error();
            // The pages go back once the work around the run is over, which this stands for.
            platform::heap::run_pending_trim();
            const std::size_t rss_after = status_kib("VmRSS");
            std::printf("resident before the run %zu KiB, peak %zu KiB, after %zu KiB\n",
                        rss_before, status_kib("VmHWM"), rss_after);
#if !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)  // its allocator holds freed blocks back
            EXPECT_GT(status_kib("VmHWM"), rss_before + (100u << 10)) << "nothing large was built";
            EXPECT_LT(rss_after, rss_before + (64u << 10)) << script;
#endif
        }
    });
}

// A 200 MB string in the returned configuration is refused within a data limit a little
// above the result limit: converting the whole result before refusing it needs the string
// several times over, and fails under that limit.
TEST(ResultMemory, AHugeStringIsRefusedWithinALimitNearTheResultLimit) {
    tw_test::expect_fresh_child_passes([] {
        // The heap as the application sets it up.
        platform::heap::keep_large_blocks();
        RunControl control(std::chrono::steady_clock::now() + 120s);
        ASSERT_NO_FATAL_FAILURE(warm_engine(control));
        const std::size_t rss_before = status_kib("VmRSS");
        rlimit data{};
        ASSERT_EQ(::getrlimit(RLIMIT_DATA, &data), 0);
        data.rlim_cur = (status_kib("VmData") << 10) + 16 * kMaxResultBytes;
        ASSERT_EQ(::setrlimit(RLIMIT_DATA, &data), 0);
        const auto o =
            execute_script("function main(c) { c.big = 'x'.repeat(200 * 1024 * 1024); return c }",
                           enhance::testing::map("a: 1"), "P", control, ScriptLimits{}.cpu_budget);
        ASSERT_FALSE(o.result.has_value());
        EXPECT_EQ(o.result.error(), "Script result exceeds maximum allowed size");
        platform::heap::run_pending_trim();
        const std::size_t rss_after = status_kib("VmRSS");
        std::printf("resident before the run %zu KiB, peak %zu KiB, after %zu KiB\n", rss_before,
                    status_kib("VmHWM"), rss_after);
        // What the run built is gone with it, not kept resident by the heap.
        EXPECT_LT(rss_after, rss_before + (64u << 10));
    });
}

}  // namespace
}  // namespace enhance::script
