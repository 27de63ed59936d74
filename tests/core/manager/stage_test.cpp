#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>

#include "base/clock.hpp"
#include "core/manager/config.hpp"
#include "core/manager/env.hpp"
#include "core/manager/record.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "draft/notify.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"

namespace {

namespace mc = core::manager::config;
using mc::StageAttempt;
using mc::StageDecision;
using mc::StageRejection;

TEST(StageDecision, OnlyARefusedRuntimeKeepsTheCore) {
    struct Case {
        StageAttempt attempt;
        StageDecision decision;
    } cases[] = {
        {StageAttempt::staged("/svc/tarnwick.yaml"),
         {StageDecision::Kind::Staged, "/svc/tarnwick.yaml"}},
        {StageAttempt::restart_required({StageRejection::Kind::CorePathChanged, {}}),
         {StageDecision::Kind::ReplaceCore, {}}},
        {StageAttempt::not_attempted(), {StageDecision::Kind::ReplaceCore, {}}},
        {StageAttempt::refused_keep_core("runtime too large"),
         {StageDecision::Kind::KeepCore, "runtime too large"}},
        {StageAttempt::refused("busy"), {StageDecision::Kind::ReplaceCore, {}}},
        {StageAttempt::no_answer("pipe closed"), {StageDecision::Kind::ReplaceCore, {}}},
    };
    for (auto& c : cases) EXPECT_EQ(mc::classify_stage_attempt(c.attempt), c.decision);
    EXPECT_EQ(
        (StageRejection{StageRejection::Kind::RuntimeUnwritable, "disk \"full\""}).debug_text(),
        R"(RuntimeUnwritable { detail: "disk \"full\"" })");
    EXPECT_EQ((StageRejection{StageRejection::Kind::CoreRestarted, {}}).debug_text(),
              "CoreRestarted");
}

class RecordingProxy final : public core::proxy_control::SystemProxy {
  public:
    boost::asio::awaitable<base::Status> update_system_proxy() override {
        co_return note("update");
    }
    boost::asio::awaitable<base::Status> clear_system_proxy() override { co_return note("clear"); }
    boost::asio::awaitable<bool> pause_system_proxy_guard() override {
        note("pause");
        co_return true;
    }
    boost::asio::awaitable<base::Status> refresh_guard() override { co_return note("refresh"); }
    boost::asio::awaitable<base::Status> clear_local_system_proxy() override {
        co_return note("clear_local");
    }
    core::notify::notification::PendingFailures& failures() override { return failures_; }
    std::vector<std::string> calls() {
        std::lock_guard l(m);
        return log;
    }

  private:
    core::notify::notification::PendingFailures failures_{[] {}};
    base::Status note(std::string s) {
        std::lock_guard l(m);
        log.push_back(std::move(s));
        return {};
    }
    std::mutex m;
    std::vector<std::string> log;
};

// The service's side of a staging: scripted answers, one per ask; an empty slot hangs.
struct Service {
    std::mutex m;
    std::vector<std::optional<StageAttempt>> answers;
    std::vector<std::string> calls;
    draft::Notify never;
};

class ServiceApplyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto svc = service;
        road.session_fn = [] { return std::pair{true, true}; };
        road.stage_fn = [svc](std::string path) -> boost::asio::awaitable<StageAttempt> {
            std::optional<StageAttempt> answer;
            {
                std::lock_guard l(svc->m);
                svc->calls.push_back("stage " + path);
                answer = svc->answers.at(svc->calls.size() - 1);
            }
            if (!answer) co_await svc->never.async_wait(boost::asio::use_awaitable);
            co_return *answer;
        };
        road.stop_fn = [svc]() -> boost::asio::awaitable<base::Status> {
            std::lock_guard l(svc->m);
            svc->calls.push_back("stop");
            co_return base::Status{};
        };
        road.start_with_config_fn =
            [svc](std::string path) -> boost::asio::awaitable<base::Status> {
            std::lock_guard l(svc->m);
            svc->calls.push_back("start " + path);
            co_return base::Status{};
        };
        m.advance_start_generation();
        m.set_running_mode(core::manager::RunningMode::Service);
    }
    std::vector<std::string> calls() {
        std::lock_guard l(service->m);
        return service->calls;
    }

    std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
    std::shared_ptr<Service> service = std::make_shared<Service>();
    tw_test::TestManager managed{*proxy};
    tw_test::TestServiceRoad& road = managed.road;
    core::manager::CoreManager& m = managed.manager;
};

TEST_F(ServiceApplyTest, RefusedRuntimeLeavesTheCoreRunning) {
    service->answers = {StageAttempt::refused_keep_core("the service keeps its runtime")};
    auto r = tw_test::block_on(mc::apply_config_by_service(m, "/home/tarnwick.yaml"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chained(), "the service keeps its runtime");
    EXPECT_EQ(calls(), (std::vector<std::string>{"stage /home/tarnwick.yaml"}));
    EXPECT_TRUE(proxy->calls().empty());
    EXPECT_EQ(managed.manager.run_state().running_mode(), core::manager::RunningMode::Service);
}

TEST_F(ServiceApplyTest, UnstagedRuntimeReplacesTheCore) {
    service->answers = {StageAttempt::no_answer("pipe closed"),
                        StageAttempt::refused("staging is off")};
    const auto before = m.generation();
    tw_test::LogCapture log;
    auto r = tw_test::block_on(mc::apply_config_by_service(m, "/home/tarnwick.yaml"));
    ASSERT_TRUE(r.has_value()) << r.error().chained();
    EXPECT_EQ(log.after_last("configuration apply outcome: "), "replaced");
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"stage /home/tarnwick.yaml", "stage /home/tarnwick.yaml",
                                        "stop", "start /home/tarnwick.yaml"}));
    EXPECT_EQ(proxy->calls(), (std::vector<std::string>{"clear", "update", "refresh"}));
    auto after = m.generation();
    EXPECT_EQ(after & 1, 1u);
    EXPECT_GT(after, before);
    EXPECT_EQ(managed.manager.run_state().running_mode(), core::manager::RunningMode::Service);
}

TEST_F(ServiceApplyTest, SecondAskIsBoundedByTheConfirmationWindow) {
    tw_test::test_runtime();
    base::ManualClock clock;
    base::ScopedTimeSource source(clock);
    auto ask = [&](std::vector<std::optional<StageAttempt>> answers) {
        {
            std::lock_guard l(service->m);
            service->answers = std::move(answers);
            service->calls.clear();
        }
        std::promise<StageAttempt> p;
        auto f = p.get_future();
        boost::asio::co_spawn(
            tw_test::test_runtime().task_executor(),
            mc::stage_with_confirmation(m, std::chrono::seconds(5), "/r.yaml"),
            [&p](std::exception_ptr, StageAttempt a) { p.set_value(std::move(a)); });
        while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (clock.sleepers() > 0) clock.advance(std::chrono::seconds(5));
        }
        return f.get();
    };
    auto joined = ask({StageAttempt::no_answer("first"), StageAttempt::no_answer("second")});
    EXPECT_EQ(joined.kind, StageAttempt::Kind::NoAnswer);
    EXPECT_EQ(joined.text, "first; asked again: second");
    auto hung = ask({StageAttempt::no_answer("first"), std::nullopt});
    EXPECT_EQ(hung.text, "first; the second ask did not answer either");
    auto rescued = ask({StageAttempt::no_answer("first"), StageAttempt::staged("/svc.yaml")});
    EXPECT_EQ(rescued.kind, StageAttempt::Kind::Staged);
    EXPECT_EQ(rescued.text, "/svc.yaml");
    // Anything but a missing answer is final at once.
    auto refused = ask({StageAttempt::refused("no")});
    EXPECT_EQ(refused.kind, StageAttempt::Kind::Refused);
    EXPECT_EQ(calls().size(), 1u);
}

}  // namespace
