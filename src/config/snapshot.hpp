// Byte copies of the runtime file, config.yaml and pelmar.yaml, taken before a change
// that rewrites several of them and put back when it fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace config::snapshot {

struct SnapshotEntry {
    std::filesystem::path path;
    std::optional<std::string> contents;  // absent: the file did not exist
};

struct ConfigSnapshot {
    std::vector<SnapshotEntry> entries;  // runtime file, config.yaml, pelmar.yaml
};

boost::asio::awaitable<base::Result<ConfigSnapshot>> capture();
// The same for any files (a restore that replaces more than these three).
boost::asio::awaitable<base::Result<ConfigSnapshot>> capture_files(
    std::vector<std::filesystem::path> paths);
// Every entry is attempted; the failures are reported together.
boost::asio::awaitable<base::Status> restore(const ConfigSnapshot& snapshot);

}  // namespace config::snapshot
