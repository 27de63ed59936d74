#include "base/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace base {

namespace {
std::atomic<std::uint64_t> g_thread_counter{0};
thread_local std::string t_thread_name;
std::atomic<Runtime*> g_runtime{nullptr};
// An idle blocking thread ends after this long; a later job starts a new, higher-numbered one.
constexpr auto kBlockingIdle = std::chrono::seconds(10);
}  // namespace

unsigned worker_count_for(unsigned processors) {
    if (processors == 0) return 1;
    return processors < 4 ? processors : 4;
}

std::string next_runtime_thread_name() {
    return fmt::format("tarnwick-runtime-{}", g_thread_counter.fetch_add(1));
}

const std::string& current_thread_name() {
    return t_thread_name;
}

void name_current_thread(std::string name) {
    // Linux keeps 15 bytes of a thread name; the full one stays readable in-process.
    std::string os_name = name.size() > 15 ? name.substr(name.size() - 15) : name;
    pthread_setname_np(pthread_self(), os_name.c_str());
    t_thread_name = std::move(name);
}

BlockingPool::BlockingPool(unsigned max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
    shutdown();
}

void BlockingPool::post(std::move_only_function<void()> job) {
    std::vector<std::thread> done;
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    // An idle thread already woken for a job still counts as idle until it takes it: each
    // job waiting needs one, or a second job posted at once waits behind the first.
    if (jobs_.size() > idle_ && live_ < max_threads_) {
        ++live_;
        threads_.emplace_back([this] { worker_loop(); });
    }
    done = take_finished();
    lock.unlock();
    cv_.notify_one();
    for (auto& t : done) t.join();
}

unsigned BlockingPool::idle_threads() {
    std::lock_guard lock(mutex_);
    return idle_;
}

std::vector<std::thread> BlockingPool::take_finished() {
    std::vector<std::thread> done;
    for (auto id : finished_) {
        auto it = std::find_if(threads_.begin(), threads_.end(),
                               [id](const std::thread& t) { return t.get_id() == id; });
        if (it == threads_.end()) continue;
        done.push_back(std::move(*it));
        threads_.erase(it);
    }
    finished_.clear();
    return done;
}

void BlockingPool::worker_loop() {
    name_current_thread(next_runtime_thread_name());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            ++idle_;
            bool woke =
                cv_.wait_for(lock, kBlockingIdle, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (!woke || jobs_.empty()) break;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    --live_;
    // Whoever sees this id joins the thread; a thread is only gone once joined, so the
    // pool may not be destroyed before that (its exit still touches thread-local state).
    finished_.push_back(std::this_thread::get_id());
    done_cv_.notify_all();
}

void BlockingPool::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    done_cv_.wait(lock, [this] { return live_ == 0; });
    auto all = std::move(threads_);
    threads_.clear();
    finished_.clear();
    lock.unlock();
    for (auto& t : all) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // shut down from a job
        else
            t.join();
    }
}

Runtime::Runtime(unsigned workers)
    : workers_(workers == 0 ? 1 : workers), io_(static_cast<int>(workers_)), pool_(2 * workers_) {
    guard_.emplace(io_.get_executor());
    threads_.reserve(workers_);
    for (unsigned i = 0; i < workers_; ++i) {
        // Numbered here, not in the thread: every worker takes its number before any
        // blocking thread can exist.
        threads_.emplace_back([this, name = next_runtime_thread_name()]() mutable {
            name_current_thread(std::move(name));
            io_.run();
        });
    }
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    pool_.shutdown();
}

void set_global_runtime(Runtime& rt) {
    Runtime* expected = nullptr;
    if (!g_runtime.compare_exchange_strong(expected, &rt)) {
        std::fputs("runtime slot set twice\n", stderr);
        std::abort();
    }
}

Runtime& runtime() {
    Runtime* rt = g_runtime.load();
    if (rt == nullptr) {
        std::fputs("runtime used before it was set\n", stderr);
        std::abort();
    }
    return *rt;
}

bool has_global_runtime() {
    return g_runtime.load() != nullptr;
}

}  // namespace base
