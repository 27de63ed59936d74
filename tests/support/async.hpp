// Running coroutines to completion in tests, on the process-wide runtime that
// base::spawn_blocking uses (installed on first use).
#pragma once

#include <exception>
#include <future>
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

}  // namespace tw_test
