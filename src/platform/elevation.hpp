// Whether the process runs with administrator rights: effective uid 0 here. Tests of a
// real executable (CI runs as root) set TARNWICK_ELEVATED to 0 or 1.
#pragma once

#include <optional>

namespace platform {

bool is_elevated();
void set_elevated_override(std::optional<bool> elevated);

}  // namespace platform
