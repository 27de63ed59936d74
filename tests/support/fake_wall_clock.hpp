// A manual time source set to a given wall time, with local time in UTC, so log time
// stamps are deterministic.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "base/clock.hpp"

namespace tw_test {

class FakeWallClock {
  public:
    explicit FakeWallClock(std::int64_t ms) : guard_(clock_) {
        setenv("TZ", "UTC", 1);
        tzset();
        set(ms);
    }
    void set(std::int64_t ms) {
        ms_ = ms;
        clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    }
    void advance(std::int64_t ms) { set(ms_ + ms); }

  private:
    base::ManualClock clock_;
    base::ScopedTimeSource guard_;
    std::int64_t ms_ = 0;
};

// 2025-03-01 14:03:07.042 UTC
inline constexpr std::int64_t kSampleMs = 1740837787042;

}  // namespace tw_test
