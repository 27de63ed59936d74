// Builds an asset table from files: compresses each one and finds a seed and displacements
// that give every key a slot of its own. Used by the build step and by tests.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "shell/assets.hpp"

namespace shell::assets {

struct SourceFile {
    std::string key;  // URL path with one leading "/"
    std::string bytes;
};

class BuiltTable {
  public:
    AssetTable view() const;

    std::uint64_t seed = 0;
    std::vector<Displacement> disps;
    std::vector<AssetEntry> entries;  // slot order; pointers into the storage below
    std::vector<ScriptHash> hashes;   // sorted by text

    // Storage the views point into; deques keep addresses stable.
    std::deque<std::string> keys;
    std::deque<std::vector<std::uint8_t>> streams;
    std::deque<std::string> hash_texts;
};

// Fails on a duplicate key; `quality` is the brotli quality (0-11).
base::Result<BuiltTable> build_table(const std::vector<SourceFile>& files, int quality = 11);

// "'sha256-<base64 of the digest>'" of the bytes.
std::string sha256_source(std::string_view bytes);

}  // namespace shell::assets
