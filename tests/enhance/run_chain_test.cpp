#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>

#include "base/clock.hpp"
#include "enhance/guarded.hpp"
#include "enhance/run_chain.hpp"
#include "fixtures.hpp"

namespace enhance {
namespace {

using namespace std::chrono_literals;
using enhance::testing::keys;
using enhance::testing::map;
using enhance::testing::run_sync;
using enhance::testing::snapshot_of;

ChainState run_script(const base::YamlMapping& config, std::string script,
                      script::ScriptLimits limits = {}, std::vector<std::string> exists = {}) {
    const auto snapshot = snapshot_of(config);
    ChainItem item{"S", ScriptContent{std::move(script)}};
    return run_sync(run_chain(enhance::testing::runtime(),
                              ChainState{config, std::move(exists), {}}, std::nullopt, item, "prof",
                              snapshot, limits));
}

TEST(ScriptStep, DefaultTemplateIsNotRunButLowerCases) {
    auto config = map("Sniffer: {}\n1: x\nDNS: {Enable: true}");
    auto out = run_script(config, std::string(script::kDefaultScriptTemplate), {}, {"keep"});
    EXPECT_EQ(keys(out.config), (std::vector<std::string>{"sniffer", "dns"}));
    EXPECT_EQ(out.existing_keys, (std::vector<std::string>{"keep"}));
    ASSERT_TRUE(out.logs.contains("S"));
    EXPECT_TRUE(out.logs["S"].empty());
}

TEST(ScriptStep, TemplateWithAnExtraLineRunsAndListsChangedKeys) {
    // "DNS" comes back as "dns": a new key. "mode" comes back equal and is not listed.
    auto config = map("mode: rule\nDNS: {enable: true}\nf: 1.0");
    auto out = run_script(config, std::string(script::kDefaultScriptTemplate).append("\n"));
    EXPECT_EQ(keys(out.config), (std::vector<std::string>{"mode", "dns", "f"}));
    // 1.0 comes back as the integer 1, which counts as a change.
    EXPECT_EQ(out.existing_keys, (std::vector<std::string>{"dns", "f"}));
    EXPECT_TRUE(out.logs["S"].empty());
}

TEST(ScriptStep, AddedChangedAndRemovedKeys) {
    auto config = map("mode: rule\nrules: [a]\nold: 1");
    auto out = run_script(config, R"(function main(c) {
  delete c.old;
  c.rules.push('b');
  c.sniffer = { enable: true };
  console.log('done');
  return c;
})");
    EXPECT_EQ(out.existing_keys, (std::vector<std::string>{"rules", "sniffer"}));
    EXPECT_FALSE(out.config.contains("old"));
    EXPECT_EQ(out.logs["S"], (ItemLog{{"log", "\"done\""}}));
}

TEST(ScriptStep, FailureKeepsTheConfigurationAndEndsWithAnExceptionLine) {
    auto config = map("mode: rule\nrules: [a]");
    auto out = run_script(config, "function main(c) { console.log(1); c.mode = 'x'; throw 'no'; }");
    EXPECT_EQ(base::yaml::to_string(base::YamlValue(out.config)),
              base::yaml::to_string(base::YamlValue(config)));
    EXPECT_TRUE(out.existing_keys.empty());
    EXPECT_EQ(out.logs["S"], (ItemLog{{"log", "1"}, {"exception", "Script execution failed: no"}}));
}

TEST(ScriptStep, GuardedKeyChangeWarnsAfterTheScriptsOwnLines) {
    auto config = map("mode: rule\nmixed-port: 7890");
    auto out =
        run_script(config, "function main(c) { console.info('x'); c.mode = 'global'; return c; }");
    const ItemLog want = {
        {"info", "\"x\""},
        {"warn", "`mode` is managed by Settings; the value written here was discarded"},
    };
    EXPECT_EQ(out.logs["S"], want);
}

TEST(ScriptStep, ConfigurationSizeLimitIsInclusive) {
    // {"a":"…"} is 8 bytes around the string.
    base::YamlMapping fits;
    fits.insert(base::YamlValue("a"),
                base::YamlValue(std::string(script::kMaxConfigBytes - 8, 'x')));
    auto ok = run_script(fits, "function main(c) { return { n: c.a.length } }");
    EXPECT_TRUE(ok.logs["S"].empty());
    EXPECT_EQ(*ok.config.get("n")->as_u64(), script::kMaxConfigBytes - 8);

    base::YamlMapping over;
    over.insert(base::YamlValue("a"),
                base::YamlValue(std::string(script::kMaxConfigBytes - 7, 'x')));
    auto refused = run_script(over, "function main(c) { return {} }");
    EXPECT_EQ(refused.logs["S"],
              (ItemLog{{"exception", "Configuration size exceeds maximum allowed size"}}));
    EXPECT_TRUE(refused.config.contains("a"));
}

TEST(ScriptStep, JsonWriterFailureIsTheExceptionLine) {
    base::YamlMapping inner;
    inner.insert(base::YamlValue::sequence(), base::YamlValue(1));
    base::YamlMapping config;
    config.insert(base::YamlValue("k"), base::YamlValue(std::move(inner)));
    auto out = run_script(config, "function main(c) { return {} }");
    ASSERT_EQ(out.logs["S"].size(), 1u);
    EXPECT_EQ(out.logs["S"][0].level, "exception");
    EXPECT_TRUE(out.config.contains("k"));
}

TEST(ScriptStep, EndlessLoopStoppedByTheRunsOwnDeadline) {
    // A manual clock that never moves: only the watchdog can end this run.
    base::ManualClock clock;
    base::ScopedTimeSource scope(clock);
    auto config = map("mode: rule");
    auto out = run_script(config, "function main(c) { for (;;) {} }",
                          script::ScriptLimits{.deadline = 200ms, .cpu_budget = 1h});
    EXPECT_EQ(out.logs["S"], (ItemLog{{"exception", "script execution timed out after 200ms"}}));
    EXPECT_EQ(*out.config.get("mode")->as_str(), "rule");
    // The next script step is not held up.
    auto next = run_script(config, "function main(c) { c.mode = 'direct'; return c }");
    EXPECT_EQ(*next.config.get("mode")->as_str(), "direct");
}

TEST(ScriptStep, LoopAndRunawayPatternStoppedByTheBudgetAreTimeOuts) {
    const auto config = map("mode: rule");
    for (const char* script : {"function main(c) { console.log('start'); for (;;) {} }",
                               "function main(c) { console.log('start'); return { m: "
                               "/(a+)+b/.test('a'.repeat(64)) } }"}) {
        auto out =
            run_script(config, script, script::ScriptLimits{.deadline = 1h, .cpu_budget = 50ms});
        EXPECT_EQ(out.logs["S"], (ItemLog{{"log", "\"start\""},
                                          {"exception", "script execution timed out after 50ms"}}))
            << script;
        EXPECT_EQ(*out.config.get("mode")->as_str(), "rule");
    }
}

TEST(ScriptStep, EndlessLoopStoppedWhenTheStepsTimerFires) {
    base::ManualClock clock;
    base::ScopedTimeSource scope(clock);
    const auto config = map("mode: rule");
    const auto snapshot = snapshot_of(config);
    ChainItem item{"S", ScriptContent{"function main(c) { while (true) {} }"}};
    auto done = std::make_shared<std::promise<ChainState>>();
    auto future = done->get_future();
    boost::asio::co_spawn(
        enhance::testing::runtime().executor(),
        run_chain(enhance::testing::runtime(), ChainState{config, {}, {}}, std::nullopt, item, "",
                  snapshot, script::ScriptLimits{.deadline = 5000ms, .cpu_budget = 1h}),
        [done](std::exception_ptr, ChainState st) { done->set_value(std::move(st)); });
    // Wait (bounded) for the step to start its timer, then let the manual clock pass it.
    const auto give_up = std::chrono::steady_clock::now() + 4s;
    while (clock.sleepers() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    ASSERT_EQ(clock.sleepers(), 1u);
    clock.advance(5s);
    // A sleeper counts before its timer is armed; an advance in between finds nothing to
    // wake, so the (zero) advance is repeated until the step has ended.
    while (future.wait_for(1ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up) {
        clock.advance(0ns);
    }
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    auto out = future.get();
    EXPECT_EQ(out.logs["S"], (ItemLog{{"exception", "script execution timed out after 5s"}}));
}

TEST(ScriptStep, ProfileChainReplacesTheEntryOfTheSameUid) {
    auto config = map("mode: rule");
    const auto snapshot = snapshot_of(config);
    ChainItem first{"Script", ScriptContent{"function main(c) { console.log('one'); return c }"}};
    ChainItem second{"Script", ScriptContent{"function main(c) { return c }"}};
    auto st = run_sync(run_chain(enhance::testing::runtime(), ChainState{config, {}, {}},
                                 std::nullopt, first, "", snapshot));
    EXPECT_EQ(st.logs["Script"].size(), 1u);
    st = run_sync(
        run_chain(enhance::testing::runtime(), std::move(st), std::nullopt, second, "", snapshot));
    EXPECT_TRUE(st.logs["Script"].empty());
}

TEST(ChangedKeyNames, OnlyNewAndChangedStringKeys) {
    auto prev = map("a: 1\nb: {x: 1, y: 2}\nc: 1");
    auto next = map("a: 1\nb: {y: 2, x: 1}\nc: 2\nD: 3\n5: x");
    EXPECT_EQ(changed_key_names(next, prev), (std::vector<std::string>{"c", "d"}));
}

}  // namespace
}  // namespace enhance
