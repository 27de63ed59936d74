#include "shell/asset_build.hpp"

#include <algorithm>
#include <numeric>
#include <set>

#include <brotli/encode.h>
#include <openssl/sha.h>

#include "base/text.hpp"

namespace shell::assets {

AssetTable BuiltTable::view() const {
    return AssetTable(seed, disps, entries, hashes);
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return "'sha256-" + base::text::base64_encode(digest) + "'";
}

namespace {

std::vector<std::uint8_t> compress(const std::string& bytes, int quality) {
    std::size_t out_len = BrotliEncoderMaxCompressedSize(bytes.size());
    if (out_len == 0) out_len = bytes.size() + 1024;
    std::vector<std::uint8_t> out(out_len);
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_len,
                               out.data())) {
        return {};
    }
    out.resize(out_len);
    return out;
}

// Places every key for one seed, largest buckets first; false when some bucket fits nowhere.
bool place(const std::vector<std::uint64_t>& hashes, std::size_t slots,
           std::vector<Displacement>& disps, std::vector<std::size_t>& slot_of) {
    std::vector<std::vector<std::size_t>> buckets(disps.size());
    for (std::size_t i = 0; i < hashes.size(); ++i)
        buckets[(hashes[i] >> 40) % disps.size()].push_back(i);
    std::vector<std::size_t> order(buckets.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });
    std::vector<bool> taken(slots, false);
    for (std::size_t b : order) {
        if (buckets[b].empty()) continue;
        bool done = false;
        for (std::uint32_t d1 = 0; d1 < slots && !done; ++d1) {
            for (std::uint32_t d2 = 0; d2 < slots && !done; ++d2) {
                disps[b] = {d1, d2};
                std::vector<std::size_t> got;
                for (std::size_t i : buckets[b]) {
                    const std::size_t s = slot_for(hashes[i], disps, slots);
                    if (taken[s] || std::find(got.begin(), got.end(), s) != got.end()) break;
                    got.push_back(s);
                }
                if (got.size() != buckets[b].size()) continue;
                for (std::size_t k = 0; k < got.size(); ++k) {
                    taken[got[k]] = true;
                    slot_of[buckets[b][k]] = got[k];
                }
                done = true;
            }
        }
        if (!done) return false;
    }
    return true;
}

}  // namespace

base::Result<BuiltTable> build_table(const std::vector<SourceFile>& files, int quality) {
    BuiltTable t;
    std::set<std::string_view> seen;
    for (const SourceFile& f : files) {
        if (!seen.insert(f.key).second) return base::failf("duplicate asset key {}", f.key);
    }
    const std::size_t n = files.size();
    if (n == 0) return t;
    t.disps.assign((n + 4) / 5, Displacement{0, 0});
    std::vector<std::size_t> slot_of(n);
    bool placed = false;
    for (std::uint64_t seed = 1; seed < 10000 && !placed; ++seed) {
        std::vector<std::uint64_t> hashes;
        for (const SourceFile& f : files) hashes.push_back(key_hash(f.key, seed));
        std::fill(t.disps.begin(), t.disps.end(), Displacement{0, 0});
        if (place(hashes, n, t.disps, slot_of)) {
            t.seed = seed;
            placed = true;
        }
    }
    if (!placed) return base::fail("no perfect hash found for the asset keys");

    t.entries.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const SourceFile& f = files[i];
        const std::string& key = t.keys.emplace_back(f.key);
        auto& stream = t.streams.emplace_back(compress(f.bytes, quality));
        if (stream.empty()) return base::failf("brotli failed for {}", f.key);
        t.entries[slot_of[i]] = AssetEntry{key.c_str(), key.size(), stream.data(), stream.size()};
        if (key.ends_with(".js")) t.hash_texts.push_back(sha256_source(f.bytes));
    }
    std::vector<std::string> sorted(t.hash_texts.begin(), t.hash_texts.end());
    std::sort(sorted.begin(), sorted.end());
    t.hash_texts.assign(sorted.begin(), sorted.end());
    for (const std::string& h : t.hash_texts)
        t.hashes.push_back(ScriptHash{HashKind::Script, h.c_str()});
    return t;
}

}  // namespace shell::assets
