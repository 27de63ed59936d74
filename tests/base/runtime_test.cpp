#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.hpp"
#include "base/inline_resume.hpp"
#include "base/on_strand.hpp"
#include "base/runtime.hpp"
#include "support/async.hpp"

namespace {

namespace asio = boost::asio;

TEST(Runtime, WorkerCountFromProcessors) {
    struct Case {
        unsigned cpus, workers;
    };
    for (auto c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{4, 4}, Case{8, 4}, Case{64, 4}}) {
        EXPECT_EQ(base::worker_count_for(c.cpus), c.workers) << c.cpus;
        base::Runtime rt(base::worker_count_for(c.cpus));
        EXPECT_EQ(rt.max_blocking(), 2 * c.workers);
    }
}

template <class T>
T block_on(base::Runtime& rt, asio::awaitable<T> task) {
    std::promise<T> p;
    auto f = p.get_future();
    asio::co_spawn(rt.executor(), std::move(task), [&p](std::exception_ptr ep, T v) {
        if (ep)
            p.set_exception(ep);
        else
            p.set_value(std::move(v));
    });
    return f.get();
}

TEST(Runtime, ThreadNamesCountAcrossWorkersAndBlockingThreads) {
    base::Runtime rt(2);
    auto name = block_on(rt, [&]() -> asio::awaitable<std::string> {
        co_return co_await rt.spawn_blocking([] { return base::current_thread_name(); });
    }());
    EXPECT_EQ(name.rfind("tarnwick-runtime-", 0), 0u) << name;
    auto worker = block_on(
        rt, []() -> asio::awaitable<std::string> { co_return base::current_thread_name(); }());
    EXPECT_EQ(worker.rfind("tarnwick-runtime-", 0), 0u);
    EXPECT_NE(worker, name);
    // The blocking thread started after both workers, so its number is higher.
    auto number = [](const std::string& n) { return std::stoull(n.substr(17)); };
    EXPECT_GT(number(name), number(worker));
}

TEST(Runtime, BlockingJobsReturnValuesAndExceptions) {
    base::Runtime rt(1);
    EXPECT_EQ(block_on(rt,
                       [&]() -> asio::awaitable<int> {
                           co_return co_await rt.spawn_blocking([] { return 41 + 1; });
                       }()),
              42);
    EXPECT_THROW(block_on(rt,
                          [&]() -> asio::awaitable<int> {
                              co_await rt.spawn_blocking([] { throw std::runtime_error("boom"); });
                              co_return 0;
                          }()),
                 std::runtime_error);
    // More jobs than threads still all complete.
    std::atomic<int> done{0};
    block_on(rt, [&]() -> asio::awaitable<int> {
        for (int i = 0; i < 20; ++i) co_await rt.spawn_blocking([&] { ++done; });
        co_return 0;
    }());
    EXPECT_EQ(done.load(), 20);
}

// A task that never waits ends with one more post, on a later turn of its loop, unless it
// has resumed in place once; then it ends within the turn that started it.
TEST(Runtime, ATaskThatResumedInPlaceEndsInTheTurnThatStartedIt) {
    asio::io_context ctx;
    for (const bool in_place : {false, true}) {
        bool ended = false;
        bool ended_in_turn = false;
        asio::post(ctx, [&] {
            asio::co_spawn(
                ctx,
                [in_place]() -> asio::awaitable<void> {
                    if (in_place) co_await base::resume_in_place();
                },
                [&ended](std::exception_ptr) { ended = true; });
            ended_in_turn = ended;
        });
        ctx.run();
        ctx.restart();
        EXPECT_TRUE(ended);
        EXPECT_EQ(ended_in_turn, in_place) << (in_place ? "resumed in place" : "never waited");
    }
}

TEST(ManualClock, SleepersWakeInDeadlineOrderOnlyWhenAdvanced) {
    base::ManualClock clock;
    asio::io_context io;
    std::vector<int> woke;
    auto sleeper = [&](int id, std::chrono::milliseconds d) -> asio::awaitable<void> {
        co_await clock.sleep(d);
        woke.push_back(id);
    };
    asio::co_spawn(io, sleeper(1, std::chrono::milliseconds(300)), asio::detached);
    asio::co_spawn(io, sleeper(2, std::chrono::milliseconds(100)), asio::detached);
    asio::co_spawn(io, sleeper(3, std::chrono::milliseconds(0)), asio::detached);
    const auto start = clock.now();
    EXPECT_FALSE(clock.next_deadline());
    io.poll();
    EXPECT_EQ(woke, (std::vector<int>{3}));
    EXPECT_EQ(clock.sleepers(), 2u);
    EXPECT_EQ(clock.next_deadline(), start + std::chrono::milliseconds(100));
    clock.advance(std::chrono::milliseconds(99));
    io.poll();
    EXPECT_EQ(woke, (std::vector<int>{3}));
    EXPECT_EQ(clock.next_deadline(), start + std::chrono::milliseconds(100));
    // Advancing exactly to the earliest deadline wakes that sleeper and no later one.
    clock.advance(*clock.next_deadline() - clock.now());
    io.poll();
    EXPECT_EQ(woke, (std::vector<int>{3, 2}));
    EXPECT_EQ(clock.next_deadline(), start + std::chrono::milliseconds(300));
    clock.advance(std::chrono::seconds(5));
    io.poll();
    EXPECT_EQ(woke, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_FALSE(clock.next_deadline());
}

TEST(ManualClock, TimeoutRaceCancelsTheLosingSleep) {
    using namespace asio::experimental::awaitable_operators;
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    asio::io_context io;
    int outcome = -1;
    auto fast = []() -> asio::awaitable<int> { co_return 7; };
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto r = co_await (fast() || base::sleep_for(std::chrono::seconds(30)));
            outcome = static_cast<int>(r.index());
        },
        asio::detached);
    io.run();
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_FALSE(clock.next_deadline());
}

// An alarm rings once, at its deadline, and never after it is gone: not even when its wake-up
// was already queued when it went, the case a deadline meets when a reply and its time-out
// arrive together.
TEST(ManualClock, AnAlarmRingsAtItsDeadlineAndNeverOnceGone) {
    base::ManualClock clock;
    asio::io_context io;
    int rang = 0;
    auto ring = [&rang] { ++rang; };

    auto due = clock.alarm(io.get_executor(), std::chrono::milliseconds(100), ring);
    EXPECT_EQ(clock.sleepers(), 1u);
    clock.advance(std::chrono::milliseconds(99));
    io.poll();
    EXPECT_EQ(rang, 0);
    clock.advance(std::chrono::milliseconds(1));
    io.restart();
    io.poll();
    EXPECT_EQ(rang, 1);
    EXPECT_EQ(clock.sleepers(), 0u);
    clock.advance(std::chrono::seconds(5));
    io.restart();
    io.poll();
    due.reset();
    io.restart();
    io.poll();
    EXPECT_EQ(rang, 1);

    auto early = clock.alarm(io.get_executor(), std::chrono::milliseconds(100), ring);
    early.reset();
    EXPECT_EQ(clock.sleepers(), 0u);
    auto queued = clock.alarm(io.get_executor(), std::chrono::milliseconds(100), ring);
    clock.advance(std::chrono::milliseconds(100));  // its wake-up is queued, not yet run
    queued.reset();
    io.restart();
    io.poll();
    EXPECT_EQ(rang, 1);
    EXPECT_EQ(clock.sleepers(), 0u);

    auto now = clock.alarm(io.get_executor(), std::chrono::nanoseconds::zero(), ring);
    io.restart();
    io.poll();
    EXPECT_EQ(rang, 2);

    asio::io_context real_io;
    auto real = base::real_time_source().alarm(real_io.get_executor(),
                                               std::chrono::nanoseconds::zero(), ring);
    real_io.run();
    EXPECT_EQ(rang, 3);
    auto real_gone = base::real_time_source().alarm(real_io.get_executor(),
                                                    std::chrono::nanoseconds::zero(), ring);
    real_gone.reset();
    real_io.restart();
    real_io.run();
    EXPECT_EQ(rang, 3);
}

// A test's clock goes right after it is uninstalled, while other threads (the log writer
// stamping a line) may still be reading it: uninstalling returns only once they have left it.
TEST(ManualClock, AnUninstalledSourceIsNoLongerBeingRead) {
    struct SlowSource final : base::TimeSource {
        std::atomic<bool> retired{false};
        std::atomic<int> calls{0};
        std::atomic<int> late{0};
        std::atomic<int> spin{0};
        std::chrono::steady_clock::time_point now() override {
            ++calls;
            if (retired) ++late;
            for (int i = 0; i < 2000; ++i) spin.fetch_add(1, std::memory_order_relaxed);
            if (retired) ++late;
            return {};
        }
        std::chrono::system_clock::time_point wall_now() override { return {}; }
        asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
            return base::real_time_source().sleep(d);
        }
        std::unique_ptr<base::Alarm> alarm(asio::any_io_executor ex, std::chrono::nanoseconds d,
                                           std::function<void()> fire) override {
            return base::real_time_source().alarm(std::move(ex), d, std::move(fire));
        }
    } source;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) (void)base::steady_now();
    });
    for (int round = 0; round < 1000; ++round) {
        source.retired = false;
        const int before = source.calls;
        {
            base::ScopedTimeSource installed(source);
            while (source.calls == before) std::this_thread::yield();
        }
        source.retired = true;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(source.late.load(), 0);
}

}  // namespace

namespace {

// A job that owns memory: its captures must be moved, never destroyed twice.
TEST(Runtime, BlockingJobsOwningMemory) {
    base::Runtime rt(1);
    auto run = [](base::Runtime* r) -> asio::awaitable<std::string> {
        std::string big(1000, 'x');
        std::vector<std::string> parts(50, "part");
        auto job = [big, parts]() { return big + std::to_string(parts.size()); };
        auto task = r->spawn_blocking(std::move(job));
        std::string first = co_await std::move(task);
        auto side = [parts]() mutable { parts.clear(); };
        auto done = r->spawn_blocking(std::move(side));
        co_await std::move(done);
        co_return first;
    };
    EXPECT_EQ(block_on(rt, run(&rt)), std::string(1000, 'x') + "50");
}

}  // namespace

namespace {

// Both sides of a race share the task's strand, so plain state needs no lock. Each side
// holds the task for a bounded moment and watches for the other one to come in.
TEST(Runtime, TaskSidesNeverRunAtTheSameTime) {
    using namespace boost::asio::experimental::awaitable_operators;
    base::Runtime rt(4);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    auto side = [&]() -> asio::awaitable<void> {
        for (int round = 0; round < 3; ++round) {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            inside.fetch_add(1);
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < until) {
                if (inside.load() > 1) {
                    ++overlaps;
                    break;
                }
            }
            inside.fetch_sub(1);
        }
    };
    std::promise<void> done;
    asio::co_spawn(
        rt.task_executor(), [&]() -> asio::awaitable<void> { co_await (side() && side()); },
        [&](std::exception_ptr ep) {
            EXPECT_FALSE(ep);
            done.set_value();
        });
    done.get_future().wait();
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace

namespace {

std::size_t live_threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

}  // namespace

// The runtime may be destroyed right after shutdown (it lives on the caller's stack), so
// no thread of it may still be ending then.
TEST(Runtime, ShutdownReturnsOnlyOnceEveryThreadIsGone) {
    // Counted once a first thread has come and gone: ThreadSanitizer starts a thread of its
    // own then, which stays.
    std::thread([] {}).join();
    const auto before = live_threads();
    for (int round = 0; round < 20; ++round) {
        base::BlockingPool pool(4);
        std::latch started(4);
        std::promise<void> release;
        auto gate = release.get_future().share();
        for (int i = 0; i < 4; ++i)
            pool.post([&started, gate] {
                started.count_down();
                gate.wait();
            });
        started.wait();
        release.set_value();
        pool.shutdown();
        // A joined thread can stay listed in /proc for a moment while the kernel reaps it.
        auto live = live_threads();
        tw_test::eventually([&] { return (live = live_threads()) <= before; });
        ASSERT_LE(live, before) << "round " << round;
    }
}

// Two jobs posted at once while one thread idles: each gets a thread, so the first may wait
// on the second. The one idle thread, woken for the first, must not be counted for both.
TEST(Runtime, JobsPostedAtOnceRunSideBySideThoughOneThreadIdles) {
    base::BlockingPool pool(4);
    std::promise<void> warmed;
    pool.post([&warmed] { warmed.set_value(); });
    warmed.get_future().wait();
    ASSERT_TRUE(tw_test::eventually([&pool] { return pool.idle_threads() == 1; }));
    std::promise<void> second;
    auto second_ran = second.get_future().share();
    std::promise<bool> first;
    pool.post([second_ran, &first] {
        first.set_value(second_ran.wait_for(std::chrono::minutes(2)) == std::future_status::ready);
    });
    pool.post([&second] { second.set_value(); });
    EXPECT_TRUE(first.get_future().get());
    pool.shutdown();
}

TEST(Runtime, CaughtBlockingJobsTurnWhatTheyThrowIntoText) {
    auto run = [](auto job) {
        return tw_test::block_on([job]() -> asio::awaitable<std::expected<int, std::string>> {
            auto named = job;
            co_return co_await base::spawn_blocking_caught(std::move(named));
        }());
    };
    EXPECT_EQ(run([] { return 7; }), 7);
    EXPECT_EQ(run([]() -> int { throw std::runtime_error("disk gone"); }).error(), "disk gone");
    EXPECT_EQ(run([]() -> int { throw 5; }).error(), "unknown panic");
}

// What a time-limited wait spawns must stay on one strand: the caller's, when it has one
// (a second strand inside it would only add hand-overs between the workers), else a new one.
TEST(Runtime, SerializedWorkRunsOnTheCallersStrandOrOnANewOne) {
    base::Runtime rt(4);
    struct Seen {
        bool same = false;
        bool on_strand = false;
    };
    auto probe = []() -> asio::awaitable<Seen> {
        const auto outer = co_await asio::this_coro::executor;
        auto inner = []() -> asio::awaitable<asio::any_io_executor> {
            co_return co_await asio::this_coro::executor;
        };
        const auto ran_on = co_await base::serialized(inner());
        co_return Seen{ran_on == outer, base::is_strand(ran_on)};
    };
    struct Case {
        const char* name;
        asio::any_io_executor executor;
        bool same;
    };
    for (const Case& c : {
             Case{"the runtime's task strand", rt.task_executor(), true},
             Case{"a strand of the type-erased executor", asio::make_strand(rt.executor()), true},
             Case{"the plain executor", rt.executor(), false},
         }) {
        std::promise<Seen> p;
        auto f = p.get_future();
        asio::co_spawn(c.executor, probe(), [&p](std::exception_ptr, Seen s) { p.set_value(s); });
        const Seen seen = f.get();
        EXPECT_EQ(seen.same, c.same) << c.name;
        EXPECT_TRUE(seen.on_strand) << c.name;
    }
}
