#pragma once

#include <unordered_map>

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
    {
        // Most maps hold no repeat: then nothing moves.
        std::unordered_map<std::string_view, std::size_t> seen;
        seen.reserve(n);
        bool repeated = false;
        for (std::size_t i = 0; i < n && !repeated; ++i)
            repeated = !seen.emplace(entries_[i].first, i).second;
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
