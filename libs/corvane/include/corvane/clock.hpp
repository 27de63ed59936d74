// Time for log lines (from the system's time source, so tests can set it), and the waits
// of control requests.
#pragma once

#include <chrono>

namespace corvane {

using WallTime = std::chrono::system_clock::time_point;

// Current wall time from the system's time source.
WallTime wall_now();

// Limits of control requests to the writer thread.
struct Timing {
    std::chrono::milliseconds put_deadline{2000};  // trying to queue a control message
    std::chrono::milliseconds put_retry{5};        // step between tries on a full queue
    std::chrono::milliseconds reply_wait{2000};    // waiting for the writer's answer
};
Timing timing();
void set_timing(Timing t);

}  // namespace corvane
