// Starting the process anew after the loop ended for a restart.
#pragma once

namespace core::updater {
class Updater;
}

namespace app_lib::relaunch {

// Replaces the process with a fresh run of the same executable and arguments (the
// updater's new executable after an installed update); returns only when that failed,
// with the exit code to end with.
int exec_self(const core::updater::Updater& updater);

}  // namespace app_lib::relaunch
