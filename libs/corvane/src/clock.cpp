#include "corvane/clock.hpp"

#include "base/clock.hpp"

#include <mutex>

namespace corvane {

namespace {
std::mutex g_timing_mu;
Timing g_timing;
}  // namespace

WallTime wall_now() {
    return base::wall_now();
}

Timing timing() {
    std::lock_guard lock(g_timing_mu);
    return g_timing;
}
void set_timing(Timing t) {
    std::lock_guard lock(g_timing_mu);
    g_timing = t;
}

}  // namespace corvane
