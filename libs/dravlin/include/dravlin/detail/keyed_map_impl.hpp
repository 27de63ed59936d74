#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dravlin::json {

template <class V>
void KeyedMap<V>::settle() {
    const std::size_t n = entries_.size();
    if (n < 2) return;
    if (n <= 8) {
        bool repeated = false;
        for (std::size_t i = 1; i < n && !repeated; ++i)
            for (std::size_t j = 0; j < i && !repeated; ++j)
                repeated = entries_[i].first == entries_[j].first;
        if (!repeated) return;
    }
    if (n > 8 && n < (std::size_t{1} << 30)) {
        // Most maps hold no repeat: then nothing moves. The check is a table of positions
        // (open addressing), which needs no allocation per key. Its storage stays with the
        // thread for the next map: a reply's large map comes again with every refresh, and
        // freeing a block that size each time has the allocator give the top of the heap
        // back to the system, so the next reply's whole decode faults its pages in again.
        std::size_t cap = 16;
        while (cap < 2 * n) cap <<= 1;
        thread_local std::vector<std::uint32_t> slots;
        slots.assign(cap, 0);  // position + 1; 0 is free
        const std::hash<std::string_view> hash;
        bool repeated = false;
        for (std::size_t i = 0; i < n && !repeated; ++i) {
            const std::string_view k = entries_[i].first;
            for (std::size_t s = hash(k) & (cap - 1);; s = (s + 1) & (cap - 1)) {
                if (slots[s] == 0) {
                    slots[s] = static_cast<std::uint32_t>(i + 1);
                    break;
                }
                if (entries_[slots[s] - 1].first == k) {
                    repeated = true;
                    break;
                }
            }
        }
        if (!repeated) return;
    }
    // `out` never reallocates, so views of its keys stay valid as index keys.
    std::vector<value_type> out;
    out.reserve(n);
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(n);
    for (auto& e : entries_) {
        auto it = index.find(e.first);
        if (it == index.end()) {
            out.push_back(std::move(e));
            index.emplace(out.back().first, out.size() - 1);
        } else {
            out[it->second].second = std::move(e.second);
        }
    }
    entries_ = std::move(out);
}

}  // namespace dravlin::json
