// The one time seam of the system: every time-out, interval and time stamp that behaviour
// depends on goes through the current TimeSource, so tests run on a manual clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace base {

// A call due once a time has passed. Destroying the alarm first means it is never made, and
// costs no exception, unlike a cancelled sleep: a deadline on each request to the core was
// one thrown and caught cancellation when the request ended in time.
class Alarm {
  public:
    virtual ~Alarm() = default;
};

class TimeSource {
  public:
    virtual ~TimeSource() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual std::chrono::system_clock::time_point wall_now() = 0;
    // Completes after d has passed on this clock; cancellable like any Asio operation.
    virtual boost::asio::awaitable<void> sleep(std::chrono::nanoseconds d) = 0;
    // Runs fire on ex once d has passed on this clock, unless the alarm is destroyed first.
    // The alarm is to be destroyed on ex (its strand), where fire runs.
    virtual std::unique_ptr<Alarm> alarm(boost::asio::any_io_executor ex,
                                         std::chrono::nanoseconds d,
                                         std::function<void()> fire) = 0;
};

// The real clocks and Asio timers.
TimeSource& real_time_source();

// The current source (the real one unless a test installed another).
TimeSource& time_source();
// Installs a source for the whole process; nullptr restores the real one.
void set_time_source(TimeSource* source);

inline std::chrono::steady_clock::time_point steady_now() {
    return time_source().now();
}
inline std::chrono::system_clock::time_point wall_now() {
    return time_source().wall_now();
}
inline boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) {
    return time_source().sleep(d);
}
inline std::unique_ptr<Alarm> alarm_after(boost::asio::any_io_executor ex,
                                          std::chrono::nanoseconds d, std::function<void()> fire) {
    return time_source().alarm(std::move(ex), d, std::move(fire));
}

// A clock that moves only when told to. Sleepers wake, in deadline order, when advance()
// passes their deadline; a zero or negative sleep completes at once.
class ManualClock final : public TimeSource {
  public:
    ManualClock();
    ~ManualClock() override;

    std::chrono::steady_clock::time_point now() override;
    std::chrono::system_clock::time_point wall_now() override;
    boost::asio::awaitable<void> sleep(std::chrono::nanoseconds d) override;
    // Parked among the sleepers, and counted by sleepers() and sleeps_begun() like a sleep.
    std::unique_ptr<Alarm> alarm(boost::asio::any_io_executor ex, std::chrono::nanoseconds d,
                                 std::function<void()> fire) override;

    void advance(std::chrono::nanoseconds d);
    void set_wall(std::chrono::system_clock::time_point t);
    // Sleepers that have not woken yet.
    std::size_t sleepers() const;
    // Sleeps begun so far, woken or not: tells a new wait from one still parked.
    std::uint64_t sleeps_begun() const;
    // The earliest deadline of the sleepers that have not woken yet: tells which wait an
    // advance would end first, where a count cannot tell whose waits are parked.
    std::optional<std::chrono::steady_clock::time_point> next_deadline() const;

    // Shared with parked sleepers, which may outlive the clock.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Installs a source for the lifetime of the guard (tests).
class ScopedTimeSource {
  public:
    explicit ScopedTimeSource(TimeSource& s) { set_time_source(&s); }
    ~ScopedTimeSource() { set_time_source(nullptr); }
    ScopedTimeSource(const ScopedTimeSource&) = delete;
    ScopedTimeSource& operator=(const ScopedTimeSource&) = delete;
};

}  // namespace base
