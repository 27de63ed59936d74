// pelmar.yaml: loading at start, the start-up check of the core name, and saving.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/pelmar.hpp"
#include "draft/draft.hpp"

namespace config {

namespace encrypt {
// Reads a settings file; the YAML is read inside the encryption scope.
base::Result<pelmar::IPelmar> load_pelmar_file(const std::filesystem::path& path);
// Serialises inside the encryption scope, prefixes the header line and an empty line,
// and replaces the file atomically. Nothing is written on any failure.
base::Status save_pelmar_file(const std::filesystem::path& path, const pelmar::IPelmar& settings,
                              std::optional<std::string_view> header);
}  // namespace encrypt

namespace pelmar {

inline constexpr std::string_view kFileName = "pelmar.yaml";
inline constexpr std::string_view kHeader = "# Tarnwick Config";

base::Result<std::filesystem::path> file_path();

base::Status save_file(const IPelmar& settings);
// The same, with the text made in the calling task (inside the encryption scope) and
// the file written on the runtime's blocking pool when a runtime is running.
boost::asio::awaitable<base::Status> save_file_async(IPelmar settings);

// The settings read from the file, else the defaults. An existing file that cannot be
// read is first copied beside itself, so the next save cannot lose what it held.
IPelmar load_or_template();

// Makes `ruruv_core` name one of the two cores; when it had to change, saves the file
// and replaces the settings draft with the corrected record.
void check_core_on_start(draft::Draft<IPelmar>& settings);

// Copies an unreadable settings file to "<name>.unreadable-<UTC time>" once per content;
// returns the copy's path.
std::optional<std::filesystem::path> keep_unreadable_copy(const std::filesystem::path& path);

}  // namespace pelmar
}  // namespace config
