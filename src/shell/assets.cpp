#include "shell/assets.hpp"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

namespace shell::assets {

namespace {

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

}  // namespace

std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

std::size_t slot_for(std::uint64_t hash, std::span<const Displacement> disps, std::size_t slots) {
    const Displacement& d = disps[(hash >> 40) % disps.size()];
    const std::uint64_t f1 = static_cast<std::uint32_t>(hash) % slots;
    const std::uint64_t f2 = mix(hash) % slots;
    return static_cast<std::size_t>((f1 + d.d1 * f2 + d.d2) % slots);
}

const AssetEntry* AssetTable::find(std::string_view key) const {
    if (entries_.empty() || disps_.empty()) return nullptr;
    const AssetEntry& e = entries_[slot_for(key_hash(key, seed_), disps_, entries_.size())];
    if (e.key_len != key.size() || std::memcmp(e.key, key.data(), key.size()) != 0) return nullptr;
    return &e;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const AssetEntry* e = find(key);
    if (e == nullptr) return std::nullopt;
    return brotli_decode({e->data, e->data_len});
}

std::vector<ScriptHash> AssetTable::page_hashes(std::string_view page) const {
    std::vector<ScriptHash> out(hashes_.begin(), hashes_.end());
    for (const PageHashes& p : page_hashes_) {
        if (page == p.page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
    }
    return out;
}

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr) return std::nullopt;
    // Straight from the table into the result: scripts come out some four times their
    // stream, so that is the first guess, doubled whenever it falls short.
    std::string out;
    out.resize(std::max<std::size_t>(stream.size() * 4, 4096));
    std::size_t avail_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::size_t written = 0;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        if (written == out.size()) out.resize(out.size() * 2);
        std::size_t avail_out = out.size() - written;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        written = out.size() - avail_out;
    }
    BrotliDecoderDestroyInstance(st);
    // NEEDS_MORE_INPUT with all of it given: the stream ended early.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    out.resize(written);
    // Kept files live long: a guess far off is not left standing.
    if (out.capacity() - written > written / 8) out.shrink_to_fit();
    return out;
}

}  // namespace shell::assets
