// The global hotkeys' surroundings: the desktop's key grabs as the shortcut facility, and
// the operations and the main window their functions reach.
#pragma once

#include <memory>

#include "core/hotkey.hpp"
#include "feat/executor.hpp"
#include "feat/profile.hpp"
#include "lib/window_manager.hpp"

namespace app_lib::hotkeys {

std::unique_ptr<core::hotkey::Facility> make_facility();
std::unique_ptr<core::hotkey::Surroundings> make_surroundings(
    window_manager::WindowManager& windows, feat::profile::CoreApply& core,
    feat::executor::Components components);

}  // namespace app_lib::hotkeys
