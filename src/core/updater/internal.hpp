// What the updater's own files share.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/runtime.hpp"
#include "core/updater.hpp"

namespace core::updater::detail {

// A blocking job whose wait can be abandoned: the job keeps its pool thread and runs to
// its end, while the waiter, when cancelled, leaves at once.
template <class R>
struct Detached {
    std::mutex mutex;
    std::optional<R> result;
    std::exception_ptr failure;
    CancellationToken done;
};

template <class R, class F>
boost::asio::awaitable<void> run_detached(base::Runtime& runtime, std::shared_ptr<Detached<R>> job,
                                          F f) {
    try {
        R r = co_await runtime.spawn_blocking(std::move(f));
        std::lock_guard lock(job->mutex);
        job->result.emplace(std::move(r));
    } catch (...) {
        std::lock_guard lock(job->mutex);
        job->failure = std::current_exception();
    }
    job->done.cancel();
}

template <class F>
auto start_detached(base::Runtime& runtime, F f)
    -> std::shared_ptr<Detached<std::invoke_result_t<F>>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<Detached<R>>();
    boost::asio::co_spawn(runtime.executor(), run_detached<R, F>(runtime, job, std::move(f)),
                          boost::asio::detached);
    return job;
}

// The result of a job whose `done` has fired.
template <class R>
R take_result(Detached<R>& job) {
    std::lock_guard lock(job.mutex);
    if (job.failure) std::rethrow_exception(job.failure);
    return std::move(*job.result);
}

template <class F>
auto await_detached(base::Runtime& runtime, F f)
    -> boost::asio::awaitable<std::invoke_result_t<F>> {
    auto job = start_detached(runtime, std::move(f));
    co_await job->done.cancelled();
    co_return take_result(*job);
}

template <class R>
boost::asio::awaitable<void> run_task(std::shared_ptr<Detached<R>> job,
                                      boost::asio::awaitable<R> task) {
    try {
        R r = co_await std::move(task);
        std::lock_guard lock(job->mutex);
        job->result.emplace(std::move(r));
    } catch (...) {
        std::lock_guard lock(job->mutex);
        job->failure = std::current_exception();
    }
    job->done.cancel();
}

// Runs a task on its own so that waiting for it can be abandoned while it goes on.
template <class R>
boost::asio::awaitable<R> detach_task(base::Runtime& runtime, boost::asio::awaitable<R> task) {
    auto job = std::make_shared<Detached<R>>();
    boost::asio::co_spawn(runtime.task_executor(), run_task<R>(job, std::move(task)),
                          boost::asio::detached);
    co_await job->done.cancelled();
    co_return take_result(*job);
}

}  // namespace core::updater::detail
