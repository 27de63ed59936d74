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
void restart_when_core_ends(CoreManager& m, const base::Error& refusal);

}  // namespace core::manager
