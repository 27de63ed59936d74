// Desktop Entry files (freedesktop.org): the values the application writes into its own
// entries (the scheme handler, the autostart entry), and what it reads back from them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace utils::desktop_entry {

// A string value: backslash, line feed, carriage return and tab escaped.
std::string string_value(std::string_view text);

// The Exec value whose first argument is `program`, whatever its path holds: quoted (the
// characters the quoting reserves escaped) when the path holds a reserved character, bare
// otherwise, "%" doubled so nothing reads as a field code, then written as a string value.
// `field_codes` (such as "%u") follow after a blank.
std::string exec_value(const std::filesystem::path& program, std::string_view field_codes = {});

// The value of `key` in the [Desktop Entry] group, its string escapes undone; nothing when
// the group or the key is missing.
std::optional<std::string> read_value(std::string_view entry, std::string_view key);

// The arguments of an Exec value as read by read_value, its quoting undone and "%%" read
// as "%"; nothing when the quoting is broken.
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec);

// Replaces the file whole (a temporary file beside it, then a rename), creating its
// directory; blocking.
base::Status write_file(const std::filesystem::path& target, const std::string& text);

}  // namespace utils::desktop_entry
