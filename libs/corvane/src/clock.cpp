#include "corvane/clock.hpp"

#include <atomic>
#include <mutex>

namespace corvane {

namespace {
WallTime system_now() { return std::chrono::system_clock::now(); }
std::atomic<WallClockFn> g_clock{&system_now};
std::mutex g_timing_mu;
Timing g_timing;
}  // namespace

WallTime wall_now() { return g_clock.load(std::memory_order_relaxed)(); }
void set_wall_clock(WallClockFn fn) { g_clock.store(fn ? fn : &system_now); }

Timing timing() {
    std::lock_guard lock(g_timing_mu);
    return g_timing;
}
void set_timing(Timing t) {
    std::lock_guard lock(g_timing_mu);
    g_timing = t;
}

}  // namespace corvane
