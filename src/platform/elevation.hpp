// Whether the process runs with administrator rights: effective uid 0 here. Tests of a
// real executable (CI runs as root) and in-process tests set TARNWICK_ELEVATED to 0 or 1.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace platform {

bool is_elevated();

// What a program is run through to get administrator rights: nothing when the process has
// them, else the polkit launcher ($TARNWICK_ELEVATION_TOOL names another, e.g. in tests).
std::vector<std::string> elevation_launcher();

// Runs the program with administrator rights and waits for its end; its exit code. A
// refused authorization is the launcher's own exit code (pkexec: 126 or 127).
base::Result<int> run_elevated(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
