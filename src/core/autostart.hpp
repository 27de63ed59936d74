// Start-up registration: whether the application starts when the user logs on. The
// desktop shell's autostart plugin keeps the entry; the application hands it to the
// settings' effects and the start-up sequence.
#pragma once

#include "base/error.hpp"

namespace core::autostart {

class Registration {
  public:
    virtual ~Registration() = default;
    virtual base::Status enable() = 0;
    virtual base::Status disable() = 0;
    virtual bool is_enabled() = 0;
    // The entry starts the executable that runs now (not one moved or replaced since).
    virtual bool runs_this_executable() = 0;
};

// Makes the registration follow the setting: for true an entry that is missing, turned
// off by the desktop or names another executable is written anew; for false a working
// entry is removed. Nothing when it already agrees. Blocking (small file work); also the
// check at start-up.
base::Status update_launch(Registration& registration, bool enable);

}  // namespace core::autostart
