// Starting the process anew after the loop ended for a restart.
#pragma once

namespace app_lib::relaunch {

// Replaces the process with a fresh run of the same executable and arguments; returns
// only when that failed, with the exit code to end with.
int exec_self();

}  // namespace app_lib::relaunch
