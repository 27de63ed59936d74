// File helpers shared by every subsystem: the atomic save, and (in the other headers of
// this module) YAML reading, log snapshots, URL masking and file opening.
//
// save_yaml replaces a file so that, whenever the process or the machine stops, the target
// holds either its old or its complete new content: the bytes go to a temporary file beside
// it, which is synced, given the target's mode and renamed over it; the directory is synced
// after the rename.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace utils::help {

namespace fs = std::filesystem;

boost::asio::awaitable<base::Status> save_yaml(fs::path target, std::string data);

// The temporary file name for a target: its name with the last extension replaced by
// "tmp-<pid>-<id>" (or that text appended after a dot when there is no extension).
std::string temp_file_name(const fs::path& target, std::string_view id);
// 21 characters from the URL-safe 64-character alphabet, from the system random generator.
std::string random_temp_id();

// Test seams of the save. The fault hook is asked before each step; a non-empty error
// makes that step fail with it. The id source replaces random_temp_id(). Both reset with
// nullptr.
enum class SaveStep { Create, Write, Flush, Inspect, Preserve, Rename, SyncDir };
void set_save_fault_hook(std::function<std::error_code(SaveStep)> hook);
void set_temp_id_source(std::function<std::string()> source);

}  // namespace utils::help
