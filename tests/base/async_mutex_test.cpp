#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async_mutex.hpp"

namespace {

namespace asio = boost::asio;

// Takes the mutex on the context and hands the guard out.
base::AsyncMutex::Guard hold(asio::io_context& io, base::AsyncMutex& mutex) {
    base::AsyncMutex::Guard guard;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { guard = co_await mutex.lock(); }, asio::detached);
    io.poll();
    io.restart();
    return guard;
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
    asio::io_context io;
    base::AsyncMutex mutex;
    std::vector<int> order;
    base::AsyncMutex::Guard first = hold(io, mutex);
    ASSERT_TRUE(first.owns());
    for (int id : {3, 1, 2}) {
        asio::co_spawn(
            io,
            [&, id]() -> asio::awaitable<void> {
                auto g = co_await mutex.lock();
                order.push_back(id);
            },
            asio::detached);
    }
    io.poll();
    io.restart();
    EXPECT_TRUE(order.empty());  // all wait while the first guard lives
    first.unlock();
    io.poll();
    EXPECT_EQ(order, (std::vector{3, 1, 2}));
    EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueueAndTheNextOneGetsTheLock) {
    asio::io_context io;
    base::AsyncMutex mutex;
    base::AsyncMutex::Guard first = hold(io, mutex);
    ASSERT_TRUE(first.owns());

    asio::cancellation_signal signal;
    bool aborted = false;
    bool cancelled_got_it = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            try {
                auto g = co_await mutex.lock();
                cancelled_got_it = true;
            } catch (const boost::system::system_error& e) {
                aborted = e.code() == asio::error::operation_aborted;
            }
        },
        asio::bind_cancellation_slot(signal.slot(), asio::detached));
    bool second_got_it = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto g = co_await mutex.lock();
            second_got_it = true;
        },
        asio::detached);
    io.poll();
    io.restart();
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    io.restart();
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(mutex.locked());  // the first guard still holds it
    first.unlock();
    io.poll();
    EXPECT_FALSE(cancelled_got_it);
    EXPECT_TRUE(second_got_it);
    EXPECT_FALSE(mutex.locked());
}

}  // namespace
