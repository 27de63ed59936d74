#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "core/manager/env.hpp"
#include "core/manager/handoff.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/manager/sidecar.hpp"
#include "core/proxy_control.hpp"
#include "core/validate.hpp"
#include "i18n/i18n.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"

namespace {

using core::manager::CoreFailure;
using core::manager::CoreManager;
using core::manager::RunningMode;

class RecordTest : public ::testing::Test {
  protected:
    tw_test::RecordingPublisher publisher;
    tw_test::TestManager managed{publisher.state};
    CoreManager& m = managed.manager;
    std::vector<std::string> modes() const { return publisher.modes(); }
};

TEST_F(RecordTest, GenerationCountsStartsAndStops) {
    EXPECT_EQ(m.advance_start_generation(), 3u);
    m.set_not_running();
    EXPECT_EQ(m.generation(), 4u);
    EXPECT_EQ(m.advance_start_generation(), 7u);
    EXPECT_EQ(m.advance_start_generation(), 9u);
    m.set_not_running();
    EXPECT_EQ(m.generation(), 10u);
    m.set_not_running();  // no run active: unchanged, still published
    EXPECT_EQ(m.generation(), 10u);
    EXPECT_EQ(modes().size(), 3u);  // every stop publishes
    // A late exit of an earlier run leaves a newer generation alone.
    m.advance_start_generation();
    EXPECT_FALSE(m.retire_generation(9));
    EXPECT_EQ(m.generation(), 13u);
}

TEST_F(RecordTest, FailureIsKeptOnlyWhileNoCoreRuns) {
    m.record_core_failure({CoreFailure::Kind::StartFailed, "first"});
    m.record_core_failure({CoreFailure::Kind::ServiceCoreStopped, "second"});
    ASSERT_TRUE(m.core_failure());
    EXPECT_EQ(m.core_failure()->to_json().dump(),
              R"({"kind":"serviceCoreStopped","detail":"second"})");
    m.set_running_mode(RunningMode::Sidecar);
    EXPECT_FALSE(m.core_failure());
    m.record_core_failure({CoreFailure::Kind::StartFailed, "while running"});
    EXPECT_FALSE(m.core_failure());
    m.set_running_mode(RunningMode::Sidecar);  // same mode: still published
    EXPECT_EQ(modes(), (std::vector<std::string>{"Sidecar", "Sidecar"}));
    m.set_not_running();
    EXPECT_FALSE(m.core_failure());  // a stop does not invent one
}

TEST_F(RecordTest, DebounceWindow) {
    base::ManualClock clock;
    base::ScopedTimeSource use(clock);
    EXPECT_TRUE(m.debounce_config_update());
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(m.debounce_config_update());
    clock.advance(std::chrono::milliseconds(200));  // 300 ms after the stored instant
    EXPECT_TRUE(m.debounce_config_update());
}

TEST_F(RecordTest, FailedApplyCommitsOnlyForANewerRun) {
    using core::manager::commit_after_apply;
    EXPECT_TRUE(commit_after_apply(true, 3, false, 3));
    EXPECT_FALSE(commit_after_apply(true, 3, true, 3));  // same run still going
    EXPECT_FALSE(commit_after_apply(true, 3, true, 4));  // nothing runs now
    EXPECT_TRUE(commit_after_apply(true, 3, true, 7));   // stopped and started again
    EXPECT_TRUE(commit_after_apply(false, 4, true, 7));
}

TEST_F(RecordTest, UpdateFlagIsSingleFlight) {
    {
        auto g = core::manager::ConfigUpdateGuard::claim(m);
        ASSERT_TRUE(g);
        EXPECT_FALSE(core::manager::ConfigUpdateGuard::claim(m));
    }
    EXPECT_TRUE(core::manager::ConfigUpdateGuard::claim(m));
}

TEST_F(RecordTest, ExitWaitIsBoundedAndKeepsAnUnfinishedTask) {
    base::ManualClock clock;
    base::ScopedTimeSource use(clock);
    auto task = std::make_shared<core::manager::TaskHandle>();
    m.output_task() = task;

    std::promise<base::Status> p;
    boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                          core::manager::state::wait_sidecar_exit(m),
                          [&](std::exception_ptr, base::Status s) { p.set_value(std::move(s)); });
    auto f = p.get_future();
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (clock.sleepers() > 0) clock.advance(std::chrono::seconds(5));
    }
    auto r = f.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Sidecar has not exited; core handoff is blocked");
    EXPECT_EQ(m.output_task(), task);

    task->finish();
    EXPECT_TRUE(tw_test::block_on(core::manager::state::wait_sidecar_exit(m)).has_value());
    EXPECT_FALSE(m.output_task());
    EXPECT_TRUE(tw_test::block_on(core::manager::state::wait_sidecar_exit(m)).has_value());

    auto failed = std::make_shared<core::manager::TaskHandle>();
    failed->finish(base::Error("reader crashed"));
    m.output_task() = failed;
    auto e = tw_test::block_on(core::manager::state::wait_sidecar_exit(m));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().chained(), "Sidecar exit monitoring failed: reader crashed");

    // A termination with no child still waits and ends in NotRunning.
    m.output_task().reset();
    m.set_running_mode(RunningMode::Sidecar);
    EXPECT_TRUE(tw_test::block_on(core::manager::state::terminate_sidecar(m)).has_value());
    EXPECT_EQ(m.run_state().running_mode(), RunningMode::NotRunning);
}

// A handoff watch whose manager goes while an attempt waits ends without touching it (a
// sanitized build reports the write into the freed manager).
TEST(HandoffWatch, AManagerGoneWhileAnAttemptWaitsIsLeftAlone) {
    base::ManualClock clock;
    base::ScopedTimeSource time(clock);
    auto managed = std::make_unique<tw_test::TestManager>();
    std::promise<void> ended;
    boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                          core::manager::lifecycle::handoff_watcher(managed->manager),
                          [&ended](std::exception_ptr) { ended.set_value(); });
    ASSERT_TRUE(tw_test::eventually([&] { return clock.sleepers() == 1; }));
    managed.reset();
    clock.advance(core::manager::lifecycle::kHandoffPause);
    EXPECT_EQ(ended.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
}

TEST(SidecarSupport, TunIsSwitchedOffWhateverItWas) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"mode: rule\n", "mode: rule\ntun:\n  enable: false\n"},
        {"tun: true\nmode: rule\n", "tun:\n  enable: false\nmode: rule\n"},
        {"tun:\n  enable: true\n  stack: mixed\nmode: rule\n",
         "tun:\n  enable: false\n  stack: mixed\nmode: rule\n"},
        {"tun:\n  stack: mixed\n", "tun:\n  stack: mixed\n  enable: false\n"},
    };
    for (auto& c : cases) {
        auto r = core::manager::sidecar_tun_config(c.in);
        ASSERT_TRUE(r.has_value()) << c.in;
        EXPECT_EQ(*r, c.out) << c.in;
    }
    EXPECT_FALSE(core::manager::sidecar_tun_config("a: [1, 2\n").has_value());
}

TEST(SidecarSupport, SecondCoreRefusalIsExplained) {
    tarnwick_i18n::set_language("en");
    auto explained = core::manager::explain_second_core_refusal(base::Error(
        "process pelmar-mihomo.exe (PID 4242) is still running; refusing a second core"));
    EXPECT_EQ(explained.message(),
              "Cannot start the core: a core process is already running. Close the related app or "
              "stop the leftover "
              "process, then retry. If the problem persists, restart your computer.");
    // In the current language.
    tarnwick_i18n::set_language("de");
    EXPECT_TRUE(core::manager::explain_second_core_refusal(
                    base::Error("process pelmar-mihomo (PID 1) is still running; refusing a "
                                "second core"))
                    .message()
                    .starts_with("Der Kern kann nicht gestartet werden"));
    tarnwick_i18n::set_language(tarnwick_i18n::kDefaultLanguage);
    ASSERT_NE(explained.cause(), nullptr);
    EXPECT_EQ(explained.cause()->message(),
              "process pelmar-mihomo.exe (PID 4242) is still running; refusing a second core");
    for (auto other :
         {"process tarnwick-service.exe (PID 1) is still running; refusing a second core",
          "another Service or Sidecar owns core execution"}) {
        EXPECT_EQ(core::manager::explain_second_core_refusal(base::Error(other)).chained(), other);
    }
}

TEST(SidecarSupport, ErrorTextsCarryTheLauncherChain) {
    base::Error launcher("not found", base::Error("no such file"));
    EXPECT_EQ(core::manager::sidecar_command_error("pelmar-mihomo", launcher).chained(),
              "failed to build sidecar command for core pelmar-mihomo: not found: no such file");
    EXPECT_EQ(
        core::manager::sidecar_start_error("pelmar-mihomo", "/h/tarnwick.yaml", "/h", launcher)
            .chained(),
        "failed to start sidecar core pelmar-mihomo with config /h/tarnwick.yaml and data "
        "directory /h: not "
        "found: no such file");
}

// The lines an unready core's error carries: whole lines, newest ten, a line still without
// its end included, carriage returns and blank lines left out.
TEST(SidecarSupport, RecentOutputKeepsTheLastLines) {
    using Lines = std::vector<std::string>;
    core::manager::RecentOutput split;
    split.add("first li");
    split.add("ne\r\n\nsecond\nthi");
    EXPECT_EQ(split.lines(), (Lines{"first line", "second", "thi"}));

    core::manager::RecentOutput many;
    for (int i = 0; i < 15; ++i) many.add("line " + std::to_string(i) + "\n");
    many.add("unfinished");
    auto got = many.lines();
    ASSERT_EQ(got.size(), core::manager::kRecentOutputLines);
    EXPECT_EQ(got.front(), "line 6");
    EXPECT_EQ(got[got.size() - 2], "line 14");
    EXPECT_EQ(got.back(), "unfinished");

    auto error = core::manager::sidecar_unreachable_error(
        42, "/run/t.sock", base::Error("probe", base::Error("refused")), {"a", "b"});
    EXPECT_EQ(error.message(),
              "Mihomo API did not become ready: the core (PID 42) is unreachable on its "
              "controller socket /run/t.sock: probe: refused; the core's last output:\na\nb");
    EXPECT_NE(error.find_tag<core::manager::CoreUnreachable>(), nullptr);
    EXPECT_TRUE(core::manager::sidecar_unreachable_error(1, "/s", base::Error("p"), {})
                    .message()
                    .ends_with("; the core wrote no output"));
}

TEST(Validation, ClassifiesByTheFirstMatchingText) {
    using K = core::validate::ValidationErrorKind;
    struct Case {
        std::string text;
        K kind;
    } cases[] = {
        {"YAML syntax error: mapping values are not allowed here", K::YamlMapping},
        {"Script syntax error: syntax check timed out", K::ScriptSyntax},
        {"the core hit a TIMEOUT", K::Timeout},
        {"failed to read x: timeout", K::FileRead},
        {"", K::CoreRejected},
        {"File not found: /x", K::FileMissing},
        {"无法读取文件", K::FileRead},
        {"请求超时", K::Timeout},
        // The core's words decide no end by a signal, whatever they hold.
        {"process was Terminated", K::CoreRejected},
        {"rules[0] [MATCH,unterminated-node] error: proxy [unterminated-node] not found",
         K::CoreRejected},
        {"验证进程被终止", K::CoreRejected},
        {"yaml: line 3: did not find expected key", K::YamlSyntax},
        {"Failed to apply merge", K::YamlMapping},
        // A core that is gone is no rejection, whatever its last output said.
        {"failed to apply the configuration: the core is not running: Mihomo API did not become "
         "ready: ...; the core's last output:\nfile not found: config timeout",
         K::ProcessTerminated},
    };
    for (auto& c : cases) EXPECT_EQ(core::validate::classify_error(c.text), c.kind) << c.text;
}

TEST(Validation, OutcomeJsonAndTextForms) {
    using O = core::validate::ValidationOutcome;
    using K = core::validate::ValidationErrorKind;
    using R = core::validate::ValidationSkipReason;
    struct Case {
        O outcome;
        std::string json, text;
    } cases[] = {
        {O::valid(), R"({"status":"valid"})", "configuration is valid"},
        {O::invalid(K::ScriptMissingMain, "m"),
         R"({"status":"invalid","kind":"scriptMissingMain","message":"m"})", "m"},
        {O::skipped(R::Exiting), R"({"status":"skipped","reason":"exiting"})",
         "Configuration validation skipped: application is exiting"},
        {O::skipped(R::Debounced), R"({"status":"skipped","reason":"debounced"})",
         "Configuration validation skipped: debounced"},
        {O::busy(), R"({"status":"busy"})", "Configuration validation is already running"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.outcome.to_json().dump(), c.json);
        EXPECT_EQ(c.outcome.text(), c.text);
        auto back = O::from_json(nlohmann::ordered_json::parse(c.json));
        ASSERT_TRUE(back.has_value()) << c.json;
        EXPECT_EQ(*back, c.outcome);
    }
    for (auto bad : {R"({"status":"invalid","kind":"nope","message":"m"})", R"({"status":"later"})",
                     R"({"kind":"x"})"}) {
        EXPECT_FALSE(O::from_json(nlohmann::ordered_json::parse(bad)).has_value()) << bad;
    }
}

}  // namespace
