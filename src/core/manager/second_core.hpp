// A start refused because another core of this user still runs is tried again once that
// process has gone.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.hpp"
#include "core/manager/record.hpp"

namespace core::manager {

// How long the refusing process is watched before the start is left to the user.
inline constexpr std::chrono::minutes kRefusingCoreWatch{10};

// When `refusal` names a running core of this user, watches that process (its end wakes
// the watch; nothing polls) and then starts the core, unless one runs by then or the
// application is exiting. One watch at a time; another refusal while it runs adds none.
void restart_when_core_ends(const base::Error& refusal);

// The watch that runs, finished with the failure of its start when that failed; null when
// none runs.
std::shared_ptr<TaskHandle> refusing_core_watch();

}  // namespace core::manager
