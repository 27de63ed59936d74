// Parts of the program that are loaded on first use: shared objects installed beside the
// executable, each exporting one entry function that returns its table of functions.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace platform::modules {

// The folder the running executable lives in; fails when the system does not say.
base::Result<std::filesystem::path> program_folder();

// Loads `file` from `folder` (once per process; later calls return the same address) and
// calls its `entry`. Only a path is ever opened, never a bare name: a bare name would
// search the library path, which the environment controls.
base::Result<const void*> load_from(const std::filesystem::path& folder, const std::string& file,
                                    const char* entry);

// Loads `file` from the program's own folder; fails when that folder is unknown.
base::Result<const void*> load(const std::string& file, const char* entry);

}  // namespace platform::modules
