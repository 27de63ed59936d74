// The generic JSON value that records keep for members they do not name, and the
// insertion-ordered map those members live in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace dravlin::json {

using JsonValue = nlohmann::ordered_json;

// A map from text to V that keeps the order in which keys first arrived. A key given
// again replaces the earlier value in place. Readers append with `append` (cheap, no
// lookup) and call `settle` once at the end of the object, so an object with many
// members stays linear instead of quadratic.
template <class V>
class KeyedMap {
  public:
    using value_type = std::pair<std::string, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = typename std::vector<value_type>::iterator;

    KeyedMap() = default;
    KeyedMap(std::initializer_list<value_type> init) {
        for (const auto& e : init) insert_or_assign(e.first, e.second);
    }

    void append(std::string key, V value) {
        entries_.emplace_back(std::move(key), std::move(value));
    }
    // Appends a default value under key and hands it out to be filled in place.
    V& append_default(std::string key) {
        return entries_
            .emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                          std::forward_as_tuple())
            .second;
    }
    // Folds repeated keys into their first position, holding the last value.
    void settle();

    void insert_or_assign(std::string key, V value) {
        if (V* v = find(key)) {
            *v = std::move(value);
        } else {
            entries_.emplace_back(std::move(key), std::move(value));
        }
    }
    const V* find(std::string_view key) const {
        for (const auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    V* find(std::string_view key) {
        for (auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t n) { entries_.reserve(n); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }

    friend bool operator==(const KeyedMap&, const KeyedMap&) = default;

  private:
    std::vector<value_type> entries_;
};

// Members the record does not name, with their values as read.
using ExtraFields = KeyedMap<JsonValue>;

}  // namespace dravlin::json

#include "dravlin/detail/keyed_map_impl.hpp"
