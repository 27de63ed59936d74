#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "utils/retry.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using utils::retry::Abort;
using utils::retry::AttemptOutcome;
using utils::retry::Retry;
using utils::retry::Success;

// Drives run_with_retries on a manual clock; attempts follow a script of outcomes.
struct Harness {
    base::ManualClock clock;
    base::ScopedTimeSource scoped{clock};
    asio::io_context io;
    std::vector<unsigned> calls;
    std::vector<std::chrono::steady_clock::time_point> call_times;
    std::optional<base::Result<int>> result;

    // Parameters, not lambda captures: the coroutine outlives the expression that starts it.
    static asio::awaitable<void> run(Harness* h, unsigned attempts, std::chrono::nanoseconds delay,
                                     std::vector<AttemptOutcome<int>> script) {
        // Named locals: g++ 12 mishandles non-trivial temporaries inside co_await operands.
        auto op = [h, script](unsigned i) {
            h->calls.push_back(i);
            h->call_times.push_back(base::steady_now());
            return ready(script.at(i));
        };
        std::string zero = "readiness wait was configured with no attempts";
        auto task = utils::retry::run_with_retries(attempts, delay, std::move(zero), std::move(op));
        h->result = co_await std::move(task);
    }
    static asio::awaitable<AttemptOutcome<int>> ready(AttemptOutcome<int> o) { co_return o; }

    void start(unsigned attempts, std::chrono::nanoseconds delay,
               std::vector<AttemptOutcome<int>> script) {
        asio::co_spawn(io, run(this, attempts, delay, std::move(script)), asio::detached);
        io.poll();
    }
    void advance(std::chrono::nanoseconds d) {
        clock.advance(d);
        io.restart();
        io.poll();
    }
};

AttemptOutcome<int> retry(const char* m) {
    return Retry{base::Error(m)};
}

TEST(RunWithRetries, SuccessAfterRetriesReturnsTheValue) {
    Harness h;
    h.start(4, 0ns, {retry("e0"), retry("e1"), Success<int>{42}, retry("unused")});
    ASSERT_TRUE(h.result);
    ASSERT_TRUE(*h.result);
    EXPECT_EQ(**h.result, 42);
    EXPECT_EQ(h.calls, (std::vector<unsigned>{0, 1, 2}));
}

TEST(RunWithRetries, OutcomesEndTheLoopAsTheyShould) {
    struct Case {
        const char* name;
        unsigned attempts;
        std::vector<AttemptOutcome<int>> script;
        std::string error;
        std::size_t calls;
    };
    for (const auto& c : std::vector<Case>{
             {"one attempt, retry is final", 1, {retry("only")}, "only", 1},
             {"abort first", 5, {Abort{base::Error("stop")}}, "stop", 1},
             {"abort after retry", 5, {retry("a"), Abort{base::Error("stop")}}, "stop", 2},
             {"last retry wins", 3, {retry("a"), retry("b"), retry("c")}, "c", 3},
             {"zero attempts", 0, {}, "readiness wait was configured with no attempts", 0},
         }) {
        Harness h;
        h.start(c.attempts, 0ns, c.script);
        ASSERT_TRUE(h.result) << c.name;
        ASSERT_FALSE(*h.result) << c.name;
        EXPECT_EQ(h.result->error().message(), c.error) << c.name;
        EXPECT_EQ(h.calls.size(), c.calls) << c.name;
    }
}

TEST(RunWithRetries, DelayIsWaitedOnlyBetweenAttempts) {
    Harness h;
    const auto t0 = h.clock.now();
    h.start(3, 300ms, {retry("a"), retry("b"), retry("c")});
    // The first attempt runs at once; the second only after the full delay.
    EXPECT_EQ(h.calls.size(), 1u);
    h.advance(299ms);
    EXPECT_EQ(h.calls.size(), 1u);
    h.advance(1ms);
    EXPECT_EQ(h.calls.size(), 2u);
    EXPECT_FALSE(h.result);
    h.advance(300ms);
    // The third attempt failed and nothing waits after it.
    ASSERT_TRUE(h.result);
    EXPECT_EQ(h.result->error().message(), "c");
    EXPECT_EQ(h.clock.sleepers(), 0u);
    EXPECT_EQ(h.call_times.back() - t0, 600ms);
}

}  // namespace
