// A one-message hand-over between threads: the sender never blocks, the receiver waits
// with a limit on the injectable clock, and a message sent after the receiver gave up is
// dropped.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"

namespace utils::oneshot {

template <class T>
class OneShot {
  public:
    explicit OneShot(boost::asio::any_io_executor executor)
        : channel_(std::make_shared<Channel>(std::move(executor), 1)) {}

    // False when a message is already there.
    bool send(T value) const {
        return channel_->try_send(boost::system::error_code{}, std::move(value));
    }

    // The message, or nothing once `limit` passed.
    boost::asio::awaitable<std::optional<T>> receive_for(std::chrono::nanoseconds limit) const {
        using namespace boost::asio::experimental::awaitable_operators;
        auto channel = channel_;
        auto got =
            co_await (channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                      base::sleep_for(limit));
        if (got.index() != 0) co_return std::nullopt;
        auto [ec, value] = std::move(std::get<0>(got));
        if (ec) co_return std::nullopt;
        co_return std::optional<T>(std::move(value));
    }

  private:
    using Channel =
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
    std::shared_ptr<Channel> channel_;
};

}  // namespace utils::oneshot
