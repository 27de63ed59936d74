// The one async runtime of the process: n worker threads running an Asio io_context and a
// blocking pool of up to 2n threads for file, YAML, script, archive, process and port work.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base {

namespace asio = boost::asio;

// Worker threads for a reported processor count: capped at 4, 1 when the count is 0.
unsigned worker_count_for(unsigned processors);

// "tarnwick-runtime-<n>" from one process-wide counter shared by worker and blocking threads.
std::string next_runtime_thread_name();
// The full name given to the calling thread (the OS keeps only 15 characters of it).
const std::string& current_thread_name();
// Names the calling thread, both in the OS and for current_thread_name().
void name_current_thread(std::string name);

class BlockingPool {
  public:
    explicit BlockingPool(unsigned max_threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::move_only_function<void()> job);
    void shutdown();
    unsigned max_threads() const { return max_threads_; }
    // Threads waiting for a job.
    unsigned idle_threads();

  private:
    void worker_loop();
    std::vector<std::thread> take_finished();

    const unsigned max_threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::deque<std::move_only_function<void()>> jobs_;
    // Every worker ever started and not yet joined; ids of those that left their loop.
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;
    unsigned live_ = 0;
    unsigned idle_ = 0;
    bool stopping_ = false;
};

class Runtime {
  public:
    explicit Runtime(unsigned workers);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }
    // A fresh strand on the runtime: a task's coroutine, including both sides of an
    // `a || b` race, never runs on two worker threads at once.
    asio::any_io_executor task_executor() { return asio::make_strand(io_); }
    asio::io_context& context() { return io_; }
    unsigned workers() const { return workers_; }
    unsigned max_blocking() const { return pool_.max_threads(); }

    // Runs f on the blocking pool and resumes the awaiting coroutine on its own executor.
    // An exception thrown by f is rethrown in the awaiting coroutine.
    template <class F>
    auto spawn_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
        return run_blocking(pool_, std::move(f));
    }

    // Runs job on the blocking pool; nothing waits for it (after shutdown it is dropped).
    void post_blocking(std::move_only_function<void()> job) { pool_.post(std::move(job)); }

    // Starts a fire-and-forget task on a strand of its own.
    template <class T>
    void spawn(asio::awaitable<T> task) {
        asio::co_spawn(task_executor(), std::move(task), asio::detached);
    }

    // Stops the workers after the queued work that is ready to run; idempotent.
    void shutdown();

    template <class F>
    static auto run_blocking(BlockingPool& pool, F f) -> asio::awaitable<std::invoke_result_t<F>>;

  private:
    unsigned workers_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::thread> threads_;
    BlockingPool pool_;
    bool stopped_ = false;
};

// The shell runtime slot: set once by the entry; a second set ends the process.
void set_global_runtime(Runtime& runtime);
// The runtime in the slot; use before it is set ends the process.
Runtime& runtime();
bool has_global_runtime();

template <class F>
auto Runtime::run_blocking(BlockingPool& pool, F f) -> asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    // The initiations are named locals: g++ 12 destroys the captures of a lambda temporary
    // inside a co_await operand twice, which breaks any f that owns memory.
    if constexpr (std::is_void_v<R>) {
        auto initiation = [&pool, f = std::move(f)](auto handler) mutable {
            pool.post([f = std::move(f), h = std::move(handler)]() mutable {
                std::exception_ptr ep;
                try {
                    f();
                } catch (...) {
                    ep = std::current_exception();
                }
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, [h = std::move(h), ep]() mutable { std::move(h)(ep); });
            });
        };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                void(std::exception_ptr)>(std::move(initiation),
                                                                          asio::use_awaitable);
    } else {
        auto initiation = [&pool, f = std::move(f)](auto handler) mutable {
            pool.post([f = std::move(f), h = std::move(handler)]() mutable {
                std::exception_ptr ep;
                std::optional<R> r;
                try {
                    r.emplace(f());
                } catch (...) {
                    ep = std::current_exception();
                }
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, [h = std::move(h), ep, r = std::move(r)]() mutable {
                    std::move(h)(ep, std::move(r));
                });
            });
        };
        std::optional<R> out =
            co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(std::exception_ptr, std::optional<R>)>(
                std::move(initiation), asio::use_awaitable);
        co_return std::move(*out);
    }
}

// spawn_blocking on the global runtime's pool.
template <class F>
auto spawn_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
    return runtime().spawn_blocking(std::move(f));
}

// spawn_blocking for jobs whose exceptions are failures: the answer is the job's value, or
// the text of what it threw ("unknown panic" for something that is not an exception).
template <class F>
auto spawn_blocking_caught(F f)
    -> asio::awaitable<std::expected<std::invoke_result_t<F>, std::string>> {
    std::string failure;
    try {
        auto task = runtime().spawn_blocking(std::move(f));
        co_return co_await std::move(task);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown panic";
    }
    co_return std::unexpected(std::move(failure));
}

}  // namespace base
