// Start-up registration: whether the application starts when the user logs on. The
// desktop shell's autostart plugin keeps the entry; the application installs it here.
#pragma once

#include "base/error.hpp"
#include "base/seam.hpp"

namespace core::autostart {

class Registration {
  public:
    virtual ~Registration() = default;
    virtual base::Status enable() = 0;
    virtual base::Status disable() = 0;
    virtual bool is_enabled() = 0;
};
extern base::Seam<Registration> registration;

// Writes the entry for true and removes it for false; nothing when it already is so.
base::Status update_launch(bool enable);

}  // namespace core::autostart
