#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "config/async_mutex.hpp"

namespace {

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
    boost::asio::io_context io;
    config::AsyncMutex mutex;
    std::vector<int> order;
    config::AsyncMutex::Guard first;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { first = co_await mutex.lock(); },
                          boost::asio::detached);
    io.poll();
    io.restart();
    ASSERT_TRUE(first.owns());
    for (int id : {3, 1, 2}) {
        boost::asio::co_spawn(
            io,
            [&, id]() -> boost::asio::awaitable<void> {
                auto g = co_await mutex.lock();
                order.push_back(id);
            },
            boost::asio::detached);
    }
    io.poll();
    io.restart();
    EXPECT_TRUE(order.empty());  // all wait while the first guard lives
    first.unlock();
    io.poll();
    EXPECT_EQ(order, (std::vector{3, 1, 2}));
    EXPECT_FALSE(mutex.locked());
}

}  // namespace
