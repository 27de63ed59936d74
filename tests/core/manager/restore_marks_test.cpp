// The mark of a task that restores the proxy selections itself: seen by the starts inside
// that task only, never by a start in another task running at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/manager/restore_marks.hpp"
#include "support/async.hpp"

namespace restore_marks_test {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using core::manager::RestoreMarks;

asio::awaitable<void> yield() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Until `flag` is set by the other task; each turn hands the executor on.
asio::awaitable<void> until(const std::atomic<bool>& flag) {
    while (!flag.load()) co_await yield();
}

// A start as deep inside its operation as the real ones sit.
asio::awaitable<bool> nested_start(RestoreMarks& marks) {
    co_return co_await marks.leave_restore_to_caller();
}

struct Seen {
    bool inside_before = false;
    bool inside_after = false;
    bool outside = false;
    bool spawned = false;
};

TEST(RestoreMarks, OnlyStartsInsideTheMarkedTaskLeaveTheRestoreToIt) {
    RestoreMarks marks;
    auto skipped = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> inside_asked{false};
    std::atomic<bool> outside_asked{false};
    Seen seen;

    // The marked task asks, lets the other task ask while it is still inside, and asks again.
    auto marked = [&]() -> asio::awaitable<void> {
        seen.inside_before = co_await nested_start(marks);
        inside_asked = true;
        co_await until(outside_asked);
        seen.inside_after = co_await nested_start(marks);
        // A task it hands to the runtime is a task of its own.
        auto spawned = asio::co_spawn(tw_test::test_runtime().task_executor(), nested_start(marks),
                                      asio::use_awaitable);
        seen.spawned = co_await std::move(spawned);
    };
    auto outside = [&]() -> asio::awaitable<void> {
        co_await until(inside_asked);
        seen.outside = co_await nested_start(marks);
        outside_asked = true;
    };
    auto both = [&]() -> asio::awaitable<void> {
        auto inside = marks.run_marked(marked(), skipped);
        auto other = outside();
        co_await (std::move(inside) && std::move(other));
    };
    tw_test::block_on(both());

    EXPECT_TRUE(seen.inside_before);
    EXPECT_TRUE(seen.inside_after);
    EXPECT_FALSE(seen.outside);
    EXPECT_FALSE(seen.spawned);
    EXPECT_TRUE(skipped->load());
    // Once the marked work has ended, nothing carries the mark.
    EXPECT_FALSE(tw_test::block_on(nested_start(marks)));
}

TEST(RestoreMarks, AMarkedTaskWithoutAStartRecordsNoSkip) {
    RestoreMarks marks;
    auto skipped = std::make_shared<std::atomic<bool>>(false);
    auto work = []() -> asio::awaitable<int> { co_return 7; };
    EXPECT_EQ(tw_test::block_on(marks.run_marked(work(), skipped)), 7);
    EXPECT_FALSE(skipped->load());
}

}  // namespace restore_marks_test
