// Running coroutines to completion in tests, on the process-wide runtime that
// base::spawn_blocking uses (installed on first use).
#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "base/runtime.hpp"

namespace tw_test {

// The global runtime, created and installed once for the test process.
base::Runtime& test_runtime();

template <class T>
T block_on(boost::asio::awaitable<T> task) {
    std::promise<T> p;
    auto f = p.get_future();
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(test_runtime().task_executor(), std::move(task),
                              [&p](std::exception_ptr ep) {
                                  if (ep)
                                      p.set_exception(ep);
                                  else
                                      p.set_value();
                              });
    } else {
        boost::asio::co_spawn(test_runtime().task_executor(), std::move(task),
                              [&p](std::exception_ptr ep, T v) {
                                  if (ep)
                                      p.set_exception(ep);
                                  else
                                      p.set_value(std::move(v));
                              });
    }
    return f.get();
}

// Polls `done` until it holds, for a state another thread reaches (a timer parked on the
// manual clock, a record written), however slow the machine: a count of rounds would pass on
// a fast machine and run out on a loaded one. The limit only ends a hang; returns whether
// `done` held.
template <class F>
bool eventually(F&& done, std::chrono::steady_clock::duration hang = std::chrono::minutes(2)) {
    const auto limit = std::chrono::steady_clock::now() + hang;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

}  // namespace tw_test
