#include "core/timer.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <random>
#include <shared_mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async_mutex.hpp"
#include "base/clock.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "core/notify/handle.hpp"
#include "logging/log.hpp"

namespace core::timer {

namespace asio = boost::asio;

asio::awaitable<void> CommandChannel::ready() {
    co_await waiters_.async_wait([this] { return closed_ || !commands_.empty(); },
                                 asio::use_awaitable);
}

void Sender::send(Command command) const {
    if (channel_) channel_->send(std::move(command));
}

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
// The steady clock counts nanoseconds in 64 bits (about 292 years): a century past now
// still fits, and no profile interval means anything longer.
constexpr std::uint64_t kMaxTimeoutSeconds = 100ull * 365 * 24 * 3600;

std::uint64_t minutes_to_seconds(std::uint64_t minutes) {
    return minutes > kU64Max / 60 ? kU64Max : minutes * 60;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kI64Max : kI64Min;
    return out;
}

bool schedules_item(const config::prfitem::PrfItem& item) {
    return item.option && item.option->update_interval.value_or(0) != 0 && item.uid &&
           item.option->allow_auto_update != std::optional<bool>(false);
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(base::wall_now().time_since_epoch())
        .count();
}

void send_event(notify::handle::Handle& notices, std::string_view name, const std::string& uid) {
    notices.send_event({std::string(name), nlohmann::ordered_json(uid)});
}

}  // namespace

// ---- the delay queue ----

DelayQueue::TimePoint DelayQueue::deadline_after(std::uint64_t timeout_seconds) {
    const auto secs = std::min(timeout_seconds, kMaxTimeoutSeconds);
    return base::steady_now() + std::chrono::seconds(static_cast<std::int64_t>(secs));
}

DelayQueue::Key DelayQueue::insert(std::string uid, std::uint64_t timeout_seconds) {
    const Key key = next_key_++;
    const TimePoint at = deadline_after(timeout_seconds);
    by_deadline_.emplace(std::make_pair(at, key), std::move(uid));
    deadlines_.emplace(key, at);
    return key;
}

void DelayQueue::remove(Key key) {
    auto it = deadlines_.find(key);
    if (it == deadlines_.end()) return;
    by_deadline_.erase({it->second, key});
    deadlines_.erase(it);
}

void DelayQueue::reset(Key key, std::uint64_t timeout_seconds) {
    auto it = deadlines_.find(key);
    if (it == deadlines_.end()) return;
    auto node = by_deadline_.extract({it->second, key});
    it->second = deadline_after(timeout_seconds);
    node.key() = {it->second, key};
    by_deadline_.insert(std::move(node));
}

std::optional<DelayQueue::TimePoint> DelayQueue::next_deadline() const {
    if (by_deadline_.empty()) return std::nullopt;
    return by_deadline_.begin()->first.first;
}

std::optional<DelayQueue::TimePoint> DelayQueue::deadline(Key key) const {
    auto it = deadlines_.find(key);
    if (it == deadlines_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> DelayQueue::pop_expired(TimePoint now) {
    if (by_deadline_.empty() || by_deadline_.begin()->first.first > now) return std::nullopt;
    auto node = by_deadline_.extract(by_deadline_.begin());
    deadlines_.erase(node.key().second);
    return std::move(node.mapped());
}

// ---- the schedule ----

TimerMap build_timer_map(const std::vector<config::prfitem::PrfItem>& items, std::int64_t now) {
    TimerMap map;
    for (const auto& item : items) {
        if (!schedules_item(item)) continue;
        const std::uint64_t interval = *item.option->update_interval;
        const std::uint64_t base = minutes_to_seconds(interval);
        std::uint64_t first_delay = base;
        if (item.updated.value_or(0) != 0) {
            const std::int64_t elapsed = std::max<std::int64_t>(
                0, saturating_sub(now, static_cast<std::int64_t>(*item.updated)));
            const auto e = static_cast<std::uint64_t>(elapsed);
            first_delay = e >= base ? 0 : base - e;
        }
        map[*item.uid] = Schedule{interval, first_delay};
    }
    return map;
}

TimerMap build_timer_map(const std::vector<config::prfitem::PrfItem>& items) {
    return build_timer_map(items, unix_now());
}

// ---- the table ----

DelayQueue::Key enqueue_task(DelayQueue& queue, const std::string& uid,
                             std::uint64_t timeout_seconds) {
    return queue.insert(uid, timeout_seconds);
}

void apply_timer_map(DelayQueue& queue, TaskTable& table, TimerMap map) {
    for (auto it = table.begin(); it != table.end();) {
        const std::string& uid = it->first;
        TimerTask& task = it->second;
        if (map.contains(uid)) {
            ++it;
        } else if (task.running) {
            task.retired = true;
            TLOG_DEBUG(Timer, "Retiring timer task once its in-flight update reports back: uid={}",
                       uid);
            ++it;
        } else {
            if (task.delay_key) queue.remove(*task.delay_key);
            task.delay_key.reset();
            TLOG_DEBUG(Timer, "Removed timer task for uid={}", uid);
            it = table.erase(it);
        }
    }
    for (auto& [uid, schedule] : map) {
        auto found = table.find(uid);
        if (found != table.end()) {
            TimerTask& task = found->second;
            task.retired = false;
            if (schedule.interval == task.interval) continue;
            task.interval = schedule.interval;
            if (task.delay_key) queue.reset(*task.delay_key, schedule.first_delay);
            TLOG_DEBUG(Timer,
                       "Updated timer task interval: uid={}, interval={}min, next fire in {}s", uid,
                       schedule.interval, schedule.first_delay);
            continue;
        }
        const auto key = enqueue_task(queue, uid, schedule.first_delay);
        TLOG_DEBUG(Timer, "Added timer task: uid={}, interval={}min, first fire in {}s", uid,
                   schedule.interval, schedule.first_delay);
        table.emplace(uid, TimerTask{key, schedule.interval, false, false});
    }
}

void Runs::ended() {
    {
        std::lock_guard lock(mutex_);
        in_flight_.fetch_sub(1);
    }
    ended_.notify_all();
}

bool Runs::wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return in_flight_.load() == 0; });
}

void start_task(DelayQueue& queue, TaskTable& table, const std::string& uid,
                const std::shared_ptr<Runs>& runs, Sender sender) {
    auto it = table.find(uid);
    if (it == table.end()) return;
    TimerTask& task = it->second;
    if (task.running) {
        TLOG_DEBUG(Timer, "Timer task already running, skip immediate uid={}", uid);
        return;
    }
    task.running = true;
    if (task.delay_key) queue.remove(*task.delay_key);
    task.delay_key.reset();
    launch_task(runs, uid, std::move(sender));
}

void fire_task(TaskTable& table, const std::string& uid, const std::shared_ptr<Runs>& runs,
               Sender sender) {
    auto it = table.find(uid);
    if (it == table.end()) return;
    it->second.delay_key.reset();
    it->second.running = true;
    launch_task(runs, uid, std::move(sender));
}

void finish_task(DelayQueue& queue, TaskTable& table, const std::string& uid) {
    auto it = table.find(uid);
    if (it == table.end()) return;
    TimerTask& task = it->second;
    task.running = false;
    if (!task.retired) {
        task.delay_key = enqueue_task(queue, uid, minutes_to_seconds(task.interval));
        return;
    }
    table.erase(it);
    TLOG_DEBUG(Timer, "Dropped retired timer task now that its update finished: uid={}", uid);
}

void launch_task(std::shared_ptr<Runs> runs, std::string uid, Sender sender) {
    TLOG_DEBUG(Timer, "Starting timer task: uid={}", uid);
    runs->started();
    auto& runtime = runs->runtime();
    runtime.spawn(spawn_task(std::move(runs), std::move(uid), std::move(sender)));
}

// ---- the tasks ----

asio::awaitable<void> run_loop(std::shared_ptr<CommandChannel> receiver, std::shared_ptr<Runs> runs,
                               Sender sender) {
    using namespace asio::experimental::awaitable_operators;
    DelayQueue queue;
    TaskTable table;
    std::minstd_rand coin(std::random_device{}());
    for (;;) {
        const auto now = base::steady_now();
        const auto deadline = queue.next_deadline();
        const bool expiry_ready = deadline && *deadline <= now;
        // A stopped timer fires nothing more.
        if (receiver->closed()) co_return;
        const bool command_ready = receiver->has_command();
        if (!expiry_ready && !command_ready) {
            // Either may wake us; what is ready is decided afresh on the next turn.
            if (deadline)
                co_await (receiver->ready() || base::sleep_for(*deadline - now));
            else
                co_await receiver->ready();
            continue;
        }
        // Both ready: either may go first.
        if (expiry_ready && (!command_ready || (coin() & 1) != 0)) {
            if (auto uid = queue.pop_expired(now)) fire_task(table, *uid, runs, sender);
            continue;
        }
        auto command = receiver->try_receive();
        if (!command) continue;
        if (auto* s = std::get_if<ScheduleCommand>(&*command)) {
            apply_timer_map(queue, table, std::move(s->map));
        } else if (auto* r = std::get_if<RunNowCommand>(&*command)) {
            start_task(queue, table, r->uid, runs, sender);
        } else if (auto* f = std::get_if<FinishedCommand>(&*command)) {
            finish_task(queue, table, f->uid);
        }
    }
}

asio::awaitable<void> spawn_task(std::shared_ptr<Runs> runs, std::string uid, Sender sender) {
    const auto started = base::steady_now();
    while (!runs->mediator().startup_done() &&
           base::steady_now() - started < std::chrono::seconds(5)) {
        TLOG_DEBUG(Timer, "Waiting for resolve to be done...");
        co_await base::sleep_for(std::chrono::milliseconds(200));
    }
    try {
        co_await run_task(runs->mediator(), runs->notices(), uid);
    } catch (const std::exception& e) {
        TLOG_ERROR(Timer, "Timer task for profile {} ended abruptly: {}", uid, e.what());
    }
    // The table re-arms only on this: it goes out whatever the run did.
    sender.send(FinishedCommand{std::move(uid)});
    runs->ended();
}

asio::awaitable<void> run_task(Mediator& mediator, notify::handle::Handle& notices,
                               std::string uid) {
    TLOG_DEBUG(Timer, "Running timer task for profile: {}", uid);
    send_event(notices, "profile-update-started", uid);
    auto st = co_await mediator.update_profile(uid);
    if (st)
        TLOG_DEBUG(Timer, "Timer task finished for profile: {}", uid);
    else
        TLOG_ERROR(Timer, "Failed to update profile uid {}: {}", uid, st.error().message());
    send_event(notices, "profile-update-completed", uid);
}

Timer::Timer(Mediator& mediator, notify::handle::Handle& notices, ::config::config::Config& config,
             base::Runtime& runtime)
    : config_(config), runs_(std::make_shared<Runs>(mediator, notices, runtime)) {}

Timer::~Timer() {
    // Ended by then in the application; a loop left running ends here, while its clock
    // and neighbours are still there.
    stop(std::chrono::seconds(2));
}

asio::awaitable<void> Timer::init() {
    if (initialized_.exchange(true)) {
        TLOG_DEBUG(Timer, "Timer already initialized, skipping...");
        co_return;
    }
    {
        auto done = std::make_shared<std::promise<void>>();
        std::lock_guard lock(loop_mutex_);
        loop_done_ = done->get_future().share();
        asio::co_spawn(runs_->runtime().task_executor(), run_loop(channel_, runs_, sender_),
                       [done](std::exception_ptr) { done->set_value(); });
    }

    co_await refresh();
    {
        std::shared_lock lock(pairs_mutex_);
        TLOG_DEBUG(Timer, "Registered timer task count: {}", pairs_.size());
        for (const auto& [uid, interval] : pairs_)
            TLOG_DEBUG(Timer, "Registered timer task: uid={}, interval={}min", uid, interval);
    }

    const std::int64_t now = unix_now();
    auto list = (co_await config_.profiles()).committed();
    if (list->items) {
        for (const auto& item : *list->items) {
            if (!schedules_item(item) || !item.updated) continue;
            const std::uint64_t secs = minutes_to_seconds(*item.option->update_interval);
            const std::int64_t due_after = secs > static_cast<std::uint64_t>(kI64Max)
                                               ? kI64Max
                                               : static_cast<std::int64_t>(secs);
            if (saturating_sub(now, static_cast<std::int64_t>(*item.updated)) < due_after) continue;
            TLOG_INFO(Timer, "Running overdue timer task immediately: uid={}", *item.uid);
            sender_.send(RunNowCommand{*item.uid});
        }
    }
    TLOG_INFO(Timer, "Timer initialization completed");
}

asio::awaitable<void> Timer::refresh() {
    auto guard = co_await refresh_lock_.lock();
    auto list = (co_await config_.profiles()).committed();
    TimerMap map;
    if (list->items && !list->items->empty()) map = build_timer_map(*list->items);

    std::unordered_map<std::string, std::uint64_t> pairs;
    for (const auto& [uid, schedule] : map) pairs.emplace(uid, schedule.interval);
    {
        std::unique_lock lock(pairs_mutex_);
        if (pairs == pairs_) {
            lock.unlock();
            TLOG_DEBUG(Timer, "No timer changes needed");
            co_return;
        }
        TLOG_INFO(Timer, "Refreshing timer tasks map, count: {}", pairs.size());
        pairs_ = std::move(pairs);
    }
    sender_.send(ScheduleCommand{std::move(map)});
}

std::optional<std::uint64_t> Timer::scheduled_interval(const std::string& uid) {
    std::shared_lock lock(pairs_mutex_);
    auto it = pairs_.find(uid);
    if (it == pairs_.end()) return std::nullopt;
    return it->second;
}

bool Timer::idle() const {
    return runs_->in_flight() == 0 && !channel_->has_command();
}

void Timer::stop(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    channel_->close();
    std::optional<std::shared_future<void>> done;
    {
        std::lock_guard lock(loop_mutex_);
        done = loop_done_;
    }
    if (done && done->wait_until(until) != std::future_status::ready)
        TLOG_WARN(Timer, "The timer loop did not end in time");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (!runs_->wait_ended(std::max(left, std::chrono::milliseconds(0))))
        TLOG_WARN(Timer, "Subscription updates still running at shutdown: {}", runs_->in_flight());
}

}  // namespace core::timer
