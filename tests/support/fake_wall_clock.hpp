// A settable wall clock for deterministic time stamps, in UTC.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "corvane/clock.hpp"

namespace testsupport {

class FakeWallClock {
public:
    // Installs the clock at `ms` since the epoch and switches local time to UTC.
    explicit FakeWallClock(std::int64_t ms) {
        setenv("TZ", "UTC", 1);
        tzset();
        now_ms().store(ms);
        corvane::set_wall_clock(&read);
    }
    ~FakeWallClock() { corvane::set_wall_clock(nullptr); }
    FakeWallClock(const FakeWallClock&) = delete;
    FakeWallClock& operator=(const FakeWallClock&) = delete;

    void set(std::int64_t ms) { now_ms().store(ms); }
    void advance(std::int64_t ms) { now_ms().fetch_add(ms); }

private:
    static std::atomic<std::int64_t>& now_ms() {
        static std::atomic<std::int64_t> v{0};
        return v;
    }
    static corvane::WallTime read() {
        return corvane::WallTime(std::chrono::milliseconds(now_ms().load()));
    }
};

// 2025-03-01 14:03:07.042 UTC
inline constexpr std::int64_t kSampleMs = 1740837787042;

}  // namespace testsupport
