#include "base/clock.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base {

namespace asio = boost::asio;

namespace {

// What an alarm shares with its timer's handler, which may already be queued when the alarm
// goes: both run on the alarm's strand, so a flag tells the handler the alarm is gone.
struct AlarmShared {
    AlarmShared(asio::any_io_executor ex, std::function<void()> f)
        : timer(std::move(ex)), fire(std::move(f)) {}
    asio::steady_timer timer;
    std::function<void()> fire;
    bool live = true;

    void ring() {
        if (!live) return;
        live = false;
        auto f = std::move(fire);
        f();
    }
    void silence() {
        live = false;
        fire = nullptr;
        timer.cancel();
    }
};

class TimerAlarm final : public Alarm {
  public:
    explicit TimerAlarm(std::shared_ptr<AlarmShared> s) : s_(std::move(s)) {}
    ~TimerAlarm() override { s_->silence(); }

  private:
    std::shared_ptr<AlarmShared> s_;
};

class RealTimeSource final : public TimeSource {
  public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    std::chrono::system_clock::time_point wall_now() override {
        return std::chrono::system_clock::now();
    }
    asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
        if (d <= std::chrono::nanoseconds::zero()) co_return;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(d);
        co_await timer.async_wait(asio::use_awaitable);
    }
    std::unique_ptr<Alarm> alarm(asio::any_io_executor ex, std::chrono::nanoseconds d,
                                 std::function<void()> fire) override {
        auto s = std::make_shared<AlarmShared>(std::move(ex), std::move(fire));
        s->timer.expires_after(std::max(d, std::chrono::nanoseconds::zero()));
        s->timer.async_wait([s](const boost::system::error_code& ec) {
            if (!ec) s->ring();
        });
        return std::make_unique<TimerAlarm>(s);
    }
};

std::atomic<TimeSource*> g_source{nullptr};
// Calls inside an installed source, counted once a source has ever been installed: the
// source a test uninstalls is gone right after, while other threads (the log writer
// stamping a line) may still be reading it.
std::atomic<bool> g_ever_installed{false};
std::atomic<long> g_inside{0};

template <class F>
auto in_installed_source(F f) {
    if (!g_ever_installed.load(std::memory_order_acquire)) return f(real_time_source());
    g_inside.fetch_add(1);
    struct Leave {
        ~Leave() { g_inside.fetch_sub(1, std::memory_order_release); }
    } leave;
    TimeSource* s = g_source.load();
    return f(s != nullptr ? *s : real_time_source());
}

// What time_source() hands out: each reading goes to the source installed at that moment.
class CurrentSource final : public TimeSource {
  public:
    std::chrono::steady_clock::time_point now() override {
        return in_installed_source([](TimeSource& s) { return s.now(); });
    }
    std::chrono::system_clock::time_point wall_now() override {
        return in_installed_source([](TimeSource& s) { return s.wall_now(); });
    }
    asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
        return in_installed_source([d](TimeSource& s) { return s.sleep(d); });
    }
    std::unique_ptr<Alarm> alarm(asio::any_io_executor ex, std::chrono::nanoseconds d,
                                 std::function<void()> fire) override {
        return in_installed_source(
            [&](TimeSource& s) { return s.alarm(std::move(ex), d, std::move(fire)); });
    }
};

}  // namespace

// Never destroyed: detached threads (the log writer) still read the clock at exit, after
// static destructors have run.
TimeSource& real_time_source() {
    static TimeSource& source = *new RealTimeSource;
    return source;
}

// Never destroyed, like the real source.
TimeSource& time_source() {
    static TimeSource& source = *new CurrentSource;
    return source;
}

// Returns once no thread is still inside the source it replaced, which may then go.
void set_time_source(TimeSource* source) {
    if (source != nullptr) g_ever_installed.store(true, std::memory_order_release);
    TimeSource* old = g_source.exchange(source);
    if (old == nullptr || old == source) return;
    while (g_inside.load() != 0) std::this_thread::yield();
}

struct ManualClock::State {
    mutable std::mutex mutex;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point wall{std::chrono::system_clock::time_point{} +
                                               std::chrono::hours(24 * 365 * 50)};
    std::uint64_t next_id = 0;
    // (deadline, id) -> the sleeper's timer, parked until its deadline is reached.
    std::map<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>,
             std::shared_ptr<asio::steady_timer>>
        sleepers;
};

ManualClock::ManualClock() : state_(std::make_shared<State>()) {}
ManualClock::~ManualClock() = default;

std::chrono::steady_clock::time_point ManualClock::now() {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

std::chrono::system_clock::time_point ManualClock::wall_now() {
    std::lock_guard lock(state_->mutex);
    return state_->wall;
}

void ManualClock::set_wall(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(state_->mutex);
    state_->wall = t;
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleepers.size();
}

namespace {

// A free coroutine holding the shared state in its frame: the awaitable may first run after
// the clock object is gone (a task that had not reached its sleep when a test ended).
asio::awaitable<void> manual_sleep(std::shared_ptr<ManualClock::State> state,
                                   std::chrono::nanoseconds d) {
    if (d <= std::chrono::nanoseconds::zero()) co_return;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    timer->expires_at(asio::steady_timer::time_point::max());
    std::pair<std::chrono::steady_clock::time_point, std::uint64_t> key;
    {
        std::lock_guard lock(state->mutex);
        key = {state->now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d),
               state->next_id++};
    }
    struct Unpark {
        std::shared_ptr<ManualClock::State> state;
        decltype(key) k;
        ~Unpark() {
            std::lock_guard lock(state->mutex);
            state->sleepers.erase(k);
        }
    } unpark{state, key};
    // Parked, and woken by advance(), under the state's lock: on an executor with several
    // threads, a wake-up posted between the parking and the wait's start was lost.
    auto park = [state, timer, key](auto handler) {
        std::lock_guard lock(state->mutex);
        if (state->now >= key.first)
            timer->expires_at(asio::steady_timer::time_point::min());
        else
            state->sleepers.emplace(key, timer);
        timer->async_wait(std::move(handler));
    };
    try {
        co_await asio::async_initiate<decltype(asio::use_awaitable),
                                      void(boost::system::error_code)>(park, asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        // advance() wakes a sleeper by cancelling its parked wait; a cancellation from the
        // awaiting side (a lost race, a closed task) is still an error for the caller.
        bool woken;
        {
            std::lock_guard lock(state->mutex);
            woken = state->now >= key.first;
        }
        if (!woken || e.code() != asio::error::operation_aborted) throw;
    }
}

using SleeperKey = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

class ManualAlarm final : public Alarm {
  public:
    ManualAlarm(std::shared_ptr<AlarmShared> s, std::shared_ptr<ManualClock::State> state,
                SleeperKey key)
        : s_(std::move(s)), state_(std::move(state)), key_(key) {}
    // Unparked under the lock, so advance() no longer reaches the timer being cancelled.
    ~ManualAlarm() override {
        std::lock_guard lock(state_->mutex);
        state_->sleepers.erase(key_);
        s_->silence();
    }

  private:
    std::shared_ptr<AlarmShared> s_;
    std::shared_ptr<ManualClock::State> state_;
    SleeperKey key_;
};

}  // namespace

asio::awaitable<void> ManualClock::sleep(std::chrono::nanoseconds d) {
    return manual_sleep(state_, d);
}

std::unique_ptr<Alarm> ManualClock::alarm(asio::any_io_executor ex, std::chrono::nanoseconds d,
                                          std::function<void()> fire) {
    auto s = std::make_shared<AlarmShared>(std::move(ex), std::move(fire));
    // The parked entry shares the alarm's state, so the timer lives while it is parked.
    std::shared_ptr<asio::steady_timer> timer(s, &s->timer);
    std::lock_guard lock(state_->mutex);
    SleeperKey key{state_->now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d),
                   state_->next_id++};
    if (d <= std::chrono::nanoseconds::zero()) {
        timer->expires_at(asio::steady_timer::time_point::min());
    } else {
        timer->expires_at(asio::steady_timer::time_point::max());
        state_->sleepers.emplace(key, timer);
    }
    // advance() wakes it by cancelling the parked wait; the alarm's own end silences it first.
    timer->async_wait([s, state = state_, key](const boost::system::error_code&) {
        {
            std::lock_guard lock(state->mutex);
            if (state->now < key.first) return;
            state->sleepers.erase(key);
        }
        s->ring();
    });
    return std::make_unique<ManualAlarm>(s, state_, key);
}

std::uint64_t ManualClock::sleeps_begun() const {
    std::lock_guard lock(state_->mutex);
    return state_->next_id;
}

std::optional<std::chrono::steady_clock::time_point> ManualClock::next_deadline() const {
    std::lock_guard lock(state_->mutex);
    if (state_->sleepers.empty()) return std::nullopt;
    return state_->sleepers.begin()->first.first;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(state_->mutex);
    state_->now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    state_->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    // Moving the expiry into the past cancels the parked wait, which the sleeper takes as
    // its wake-up. Under the lock its wait has either started or not been parked yet.
    for (auto it = state_->sleepers.begin();
         it != state_->sleepers.end() && it->first.first <= state_->now; ++it) {
        it->second->expires_at(asio::steady_timer::time_point::min());
    }
}

}  // namespace base
