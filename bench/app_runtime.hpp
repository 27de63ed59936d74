// The runtime as the application makes it on this machine: a bench of the user's path with
// fewer workers than the application runs would time another program.
#pragma once

#include <thread>

#include "base/runtime.hpp"

namespace bench {

inline base::Runtime& app_runtime() {
    static base::Runtime rt(base::worker_count_for(std::thread::hardware_concurrency()));
    return rt;
}

}  // namespace bench
