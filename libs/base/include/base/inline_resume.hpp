// A wait that ends before it begins, for a detached task that may end without ever waiting:
// co_spawn ends such a task with one more post, a turn of its loop (a poll of its sockets)
// after the task is done. Awaited once, this counts as a wait and costs no turn: the task is
// already suspended when the initiation resumes it.
#pragma once

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base {

inline boost::asio::awaitable<void> resume_in_place() {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [](auto resume) { std::move(resume)(); }, boost::asio::use_awaitable);
}

}  // namespace base
