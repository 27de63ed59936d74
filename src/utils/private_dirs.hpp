// The application's directories hold credentials, profile contents and logs: they are the
// user's alone.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace utils::dirs {

// Creates the missing parts of `dir` with mode 0700; existing ones are left as they are.
base::Status create_private_dirs(const std::filesystem::path& dir);
// Takes the group and other bits off an existing directory of this user; a link, another
// owner's directory or a missing one is left alone. True when the mode was changed.
bool tighten_private_dir(const std::filesystem::path& dir);

}  // namespace utils::dirs
