// Bounded asynchronous retries. One attempt reports Success (with its value), Retry (worth
// another attempt) or Abort (no further attempt); the delay is waited only between
// attempts, on the system clock seam. The helper logs nothing: each caller logs its own
// attempts.
#pragma once

#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace utils::retry {

template <class T>
struct Success {
    T value;
};
struct Retry {
    base::Error error;
};
struct Abort {
    base::Error error;
};

template <class T>
using AttemptOutcome = std::variant<Success<T>, Retry, Abort>;

namespace detail {
template <class A>
struct outcome_value;
template <class T>
struct outcome_value<boost::asio::awaitable<AttemptOutcome<T>>> {
    using type = T;
};
}  // namespace detail

// Calls op(0), op(1), ... until an attempt succeeds or aborts or `attempts` attempts have
// retried; the last Retry's error is returned then. With zero attempts op is never called
// and the call fails with `zero_attempts_error`, the caller's text naming its wait.
// Pass a lambda with owning captures as a named object: g++ 12 destroys the captures of a
// lambda temporary written inside a co_await operand twice.
template <class Op,
          class T = typename detail::outcome_value<std::invoke_result_t<Op&, unsigned>>::type>
boost::asio::awaitable<base::Result<T>> run_with_retries(unsigned attempts,
                                                         std::chrono::nanoseconds delay,
                                                         std::string zero_attempts_error, Op op) {
    if (attempts == 0) co_return base::fail(std::move(zero_attempts_error));
    for (unsigned i = 0;; ++i) {
        AttemptOutcome<T> outcome = co_await op(i);
        if (auto* s = std::get_if<Success<T>>(&outcome)) co_return std::move(s->value);
        if (auto* a = std::get_if<Abort>(&outcome)) co_return base::fail(std::move(a->error));
        auto& r = std::get<Retry>(outcome);
        if (i + 1 == attempts) co_return base::fail(std::move(r.error));
        if (delay > std::chrono::nanoseconds::zero()) co_await base::sleep_for(delay);
    }
}

}  // namespace utils::retry
