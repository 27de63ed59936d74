// pelmar.yaml: loading at start, and saving.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/encrypt.hpp"
#include "config/pelmar.hpp"

namespace config::config {
class Config;
}

namespace config {

namespace encrypt {
// Reads a settings file; the YAML is read inside the encryption scope of `key`.
base::Result<pelmar::IPelmar> load_pelmar_file(const std::filesystem::path& path,
                                               const KeyProvider& key);
// Serialises in the calling task inside the encryption scope, prefixes the header line
// and an empty line, and replaces the file atomically on the blocking pool. Nothing is
// written on any failure.
boost::asio::awaitable<base::Status> save_pelmar_file(std::filesystem::path path,
                                                      pelmar::IPelmar settings,
                                                      std::optional<std::string> header,
                                                      const KeyProvider& key);
}  // namespace encrypt

namespace pelmar {

inline constexpr std::string_view kFileName = "pelmar.yaml";
inline constexpr std::string_view kHeader = "# Tarnwick Config";

base::Result<std::filesystem::path> file_path();

// Saves the record to pelmar.yaml in the app home, under the object's key.
boost::asio::awaitable<base::Status> save_file(const config::Config& configuration,
                                               IPelmar settings);

// The settings read from the file, else the defaults. An existing file that cannot be
// read is first copied beside itself, so the next save cannot lose what it held; the
// object is told of it.
IPelmar load_or_template(config::Config& configuration);

// The settings the file at `path` holds, or nothing when it is missing, unreadable or holds
// no setting; such a file is kept aside and reported to the object, never saved over first.
std::optional<IPelmar> read_usable(config::Config& configuration,
                                   const std::filesystem::path& path);

}  // namespace pelmar
}  // namespace config
