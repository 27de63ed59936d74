// The interface files compiled into the executable: a perfect-hash table of brotli streams
// keyed by URL path, plus the content-security hashes of the script files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::assets {

struct AssetEntry {
    const char* key;
    std::size_t key_len;
    const std::uint8_t* data;  // one complete brotli stream
    std::size_t data_len;

    std::string_view key_view() const { return {key, key_len}; }
};

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

enum class HashKind : std::uint8_t { Script, Style };

struct ScriptHash {
    HashKind kind;
    const char* text;  // "'sha256-<base64>'"
};

struct PageHashes {
    const char* page;
    std::span<const ScriptHash> hashes;
};

// Shared by the build step and the lookup so both place a key in the same slot.
std::uint64_t key_hash(std::string_view key, std::uint64_t seed);
std::size_t slot_for(std::uint64_t hash, std::span<const Displacement> disps, std::size_t slots);

class AssetTable {
  public:
    AssetTable() = default;
    AssetTable(std::uint64_t seed, std::span<const Displacement> disps,
               std::span<const AssetEntry> entries, std::span<const ScriptHash> hashes = {},
               std::span<const PageHashes> page_hashes = {})
        : seed_(seed),
          disps_(disps),
          entries_(entries),
          hashes_(hashes),
          page_hashes_(page_hashes) {}

    // The decompressed file, or nothing when the key is absent or its stream is damaged.
    std::optional<std::string> get(std::string_view key) const;
    // The entry placed for the key without decompressing it.
    const AssetEntry* find(std::string_view key) const;
    // Every entry in slot order, still compressed.
    std::span<const AssetEntry> entries() const { return entries_; }
    // All script hashes, then the page's own.
    std::vector<ScriptHash> page_hashes(std::string_view page) const;

    std::uint64_t seed() const { return seed_; }
    std::span<const Displacement> displacements() const { return disps_; }

  private:
    std::uint64_t seed_ = 0;
    std::span<const Displacement> disps_;
    std::span<const AssetEntry> entries_;
    std::span<const ScriptHash> hashes_;
    std::span<const PageHashes> page_hashes_;
};

// Decodes one whole brotli stream; nothing when it is malformed or truncated.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream);

// The table built from the interface at build time.
const AssetTable& embedded();

}  // namespace shell::assets
