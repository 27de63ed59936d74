// What saves interrupted by a crash leave behind: the temporary files of the atomic save.
#pragma once

#include <filesystem>
#include <vector>

namespace utils::help {

// Removes the temporary files of interrupted saves in `dir` (only names of
// temp_file_name's form, of another process, ordinary files); returns what went.
std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& dir);

}  // namespace utils::help
