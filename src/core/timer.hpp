// The subscription update timer: one delay-queue entry per auto-updating profile, and one
// update run launched for it whenever it falls due. A single loop task owns the schedule;
// everything else talks to it through its command channel.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/wait_queue.hpp"
#include "config/prfitem.hpp"
#include "core/notify/handle.hpp"

namespace config::config {
class Config;
}

namespace core::timer {

// uid -> (interval in minutes, delay until the first update in whole seconds).
struct Schedule {
    std::uint64_t interval = 0;
    std::uint64_t first_delay = 0;
    bool operator==(const Schedule&) const = default;
};
using TimerMap = std::unordered_map<std::string, Schedule>;

// Uids with deadlines on the injectable clock. Entries with the same deadline expire in
// the order they were inserted.
class DelayQueue {
  public:
    using Key = std::uint64_t;
    using TimePoint = std::chrono::steady_clock::time_point;

    // Timeouts beyond the clock's range are clamped to about a century.
    Key insert(std::string uid, std::uint64_t timeout_seconds);
    void remove(Key key);
    void reset(Key key, std::uint64_t timeout_seconds);

    bool empty() const { return by_deadline_.empty(); }
    std::size_t size() const { return by_deadline_.size(); }
    std::optional<TimePoint> next_deadline() const;
    std::optional<TimePoint> deadline(Key key) const;
    // Takes out the earliest entry whose deadline is not after `now`.
    std::optional<std::string> pop_expired(TimePoint now);

  private:
    static TimePoint deadline_after(std::uint64_t timeout_seconds);

    std::map<std::pair<TimePoint, Key>, std::string> by_deadline_;
    std::unordered_map<Key, TimePoint> deadlines_;
    Key next_key_ = 0;
};

struct TimerTask {
    std::optional<DelayQueue::Key> delay_key;
    std::uint64_t interval = 0;
    // A launched run has not reported back yet.
    bool running = false;
    // The uid left the schedule while its run was in flight.
    bool retired = false;
};
using TaskTable = std::unordered_map<std::string, TimerTask>;

// What the loop is told.
struct ScheduleCommand {
    TimerMap map;
};
struct RunNowCommand {
    std::string uid;
};
struct FinishedCommand {
    std::string uid;
};
using Command = std::variant<ScheduleCommand, RunNowCommand, FinishedCommand>;

// Unbounded, first in first out, any number of senders and the one loop receiving. The
// queue lives under the wait queue's own lock, so a send never slips between the loop's
// look at the queue and its wait.
class CommandChannel {
  public:
    void send(Command command) {
        bool taken = waiters_.under_lock([&] {
            if (closed_) return false;
            commands_.push_back(std::move(command));
            return true;
        });
        if (taken) waiters_.wake_one([] {});
    }
    std::optional<Command> try_receive() {
        return waiters_.under_lock([&]() -> std::optional<Command> {
            if (commands_.empty()) return std::nullopt;
            Command c = std::move(commands_.front());
            commands_.pop_front();
            return c;
        });
    }
    bool has_command() const {
        return waiters_.under_lock([&] { return !commands_.empty(); });
    }
    bool closed() const {
        return waiters_.under_lock([&] { return closed_; });
    }
    bool closed_and_empty() const {
        return waiters_.under_lock([&] { return closed_ && commands_.empty(); });
    }
    // Completes once a command is there or the channel is closed.
    boost::asio::awaitable<void> ready();
    void close() {
        waiters_.under_lock([&] { closed_ = true; });
        waiters_.wake_one([] {});
    }

  private:
    mutable base::WaitQueue waiters_;
    std::deque<Command> commands_;
    bool closed_ = false;
};

// A copyable sending end; a send on a closed channel is dropped.
class Sender {
  public:
    explicit Sender(std::shared_ptr<CommandChannel> channel) : channel_(std::move(channel)) {}
    void send(Command command) const;

  private:
    std::shared_ptr<CommandChannel> channel_;
};

// The schedule as the profile items ask for it, `now` in Unix seconds.
TimerMap build_timer_map(const std::vector<config::prfitem::PrfItem>& items, std::int64_t now);
// The same at the current wall time.
TimerMap build_timer_map(const std::vector<config::prfitem::PrfItem>& items);

// What an update run reaches above this layer: the start-up sequence's end and the
// profile update itself.
class Mediator {
  public:
    virtual ~Mediator() = default;
    virtual bool startup_done() = 0;
    virtual boost::asio::awaitable<base::Status> update_profile(std::string uid) = 0;
};

// What the update runs share: the neighbour they update through, the runtime they run on,
// and how many of them have not reported back yet. Each run holds it until it has.
class Runs {
  public:
    // Each run's start and end are told to the page through `notices`.
    Runs(Mediator& mediator, notify::handle::Handle& notices, base::Runtime& runtime)
        : mediator_(mediator), notices_(notices), runtime_(runtime) {}
    Mediator& mediator() { return mediator_; }
    notify::handle::Handle& notices() { return notices_; }
    base::Runtime& runtime() { return runtime_; }
    void started() { in_flight_.fetch_add(1); }
    void ended();
    std::size_t in_flight() const { return in_flight_.load(); }
    // Waits until no run is in flight, at most `limit`; false when some still are.
    bool wait_ended(std::chrono::milliseconds limit);

  private:
    Mediator& mediator_;
    notify::handle::Handle& notices_;
    base::Runtime& runtime_;
    std::atomic<std::size_t> in_flight_{0};
    std::mutex mutex_;
    std::condition_variable ended_;
};

// The loop's operations on its table; only the loop calls them.
void apply_timer_map(DelayQueue& queue, TaskTable& table, TimerMap map);
void start_task(DelayQueue& queue, TaskTable& table, const std::string& uid,
                const std::shared_ptr<Runs>& runs, Sender sender);
void fire_task(TaskTable& table, const std::string& uid, const std::shared_ptr<Runs>& runs,
               Sender sender);
void finish_task(DelayQueue& queue, TaskTable& table, const std::string& uid);
DelayQueue::Key enqueue_task(DelayQueue& queue, const std::string& uid,
                             std::uint64_t timeout_seconds);
// Starts one update run as a detached task; it reports back through the sender.
void launch_task(std::shared_ptr<Runs> runs, std::string uid, Sender sender);

// The loop: one event at a time, until its channel is closed.
boost::asio::awaitable<void> run_loop(std::shared_ptr<CommandChannel> receiver,
                                      std::shared_ptr<Runs> runs, Sender sender);
// One update run: waits (bounded) for start-up, updates, then reports back exactly once.
boost::asio::awaitable<void> spawn_task(std::shared_ptr<Runs> runs, std::string uid, Sender sender);
// Updates one profile and tells the interface before and after; never fails.
boost::asio::awaitable<void> run_task(Mediator& mediator, notify::handle::Handle& notices,
                                      std::string uid);

// What re-plans the timer after the profile list changed.
class Refresher {
  public:
    virtual ~Refresher() = default;
    virtual boost::asio::awaitable<void> refresh() = 0;
};

// The timer: the schedule as last sent to its loop, and the loop once started; the loop
// and the update runs are tasks of `runtime`. It plans the profile list of `config`.
class Timer final : public Refresher {
  public:
    Timer(Mediator& mediator, notify::handle::Handle& notices, ::config::config::Config& config,
          base::Runtime& runtime);
    // Closes the channel, so a loop still running ends at its next turn.
    ~Timer() override;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Once: starts the loop, plans every item and runs the overdue ones at once.
    boost::asio::awaitable<void> init();
    // Re-plans from the committed profile list; tells the loop only when a uid or an
    // interval changed.
    boost::asio::awaitable<void> refresh() override;
    // The interval in minutes the timer holds for a uid, when it schedules it.
    std::optional<std::uint64_t> scheduled_interval(const std::string& uid);

    // No update run in flight and no command waiting for the loop.
    bool idle() const;
    // Ends the loop and waits, at most `limit` in all, until it has returned and the runs
    // in flight have reported back; the runtime must still be running.
    void stop(std::chrono::milliseconds limit);

  private:
    ::config::config::Config& config_;
    std::shared_ptr<Runs> runs_;
    std::shared_ptr<CommandChannel> channel_ = std::make_shared<CommandChannel>();
    Sender sender_{channel_};
    std::atomic<bool> initialized_{false};
    // Set when the loop has returned; only once it was started.
    std::mutex loop_mutex_;
    std::optional<std::shared_future<void>> loop_done_;
    // uid -> interval in minutes, as last sent to the loop.
    std::shared_mutex pairs_mutex_;
    std::unordered_map<std::string, std::uint64_t> pairs_;
    base::AsyncMutex refresh_lock_;
};

}  // namespace core::timer
