#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

#include "base/yaml.hpp"

namespace base {

// ---- YamlValue -------------------------------------------------------------------------

YamlValue::YamlValue(long long v) noexcept : kind_(YamlKind::Number) {
    if (v < 0) {
        number_ = NumberKind::Signed;
        body_.s.payload.i = v;
    } else {
        number_ = NumberKind::Unsigned;
        body_.s.payload.u = static_cast<std::uint64_t>(v);
    }
}

YamlValue::YamlValue(YamlSequence seq) : kind_(YamlKind::Sequence) {
    body_.s.payload.seq = new YamlSequence(std::move(seq));
}

YamlValue::YamlValue(YamlMapping map) : kind_(YamlKind::Mapping) {
    body_.s.payload.map = new YamlMapping(std::move(map));
}

YamlValue::YamlValue(YamlTagged tagged) : kind_(YamlKind::Tagged) {
    body_.s.payload.tagged = new YamlTagged(std::move(tagged));
}

YamlValue YamlValue::mapping() {
    return YamlValue(YamlMapping{});
}

YamlValue YamlValue::tagged(std::string tag, YamlValue value) {
    return YamlValue(YamlTagged{std::move(tag), std::move(value)});
}

YamlValue::YamlValue(const YamlValue& other) {
    copy_from(other);
}

YamlValue& YamlValue::operator=(const YamlValue& other) {
    if (this != &other) {
        YamlValue tmp(other);
        destroy();
        steal(tmp);
    }
    return *this;
}

YamlValue& YamlValue::operator=(YamlValue&& other) noexcept {
    if (this == &other) return *this;
    if (kind_ <= YamlKind::String) {
        // Owns no children, so `other` cannot live inside it.
        free_text();
        steal(other);
        return *this;
    }
    // The other value may live inside this one (v = std::move(v[0])), so take it out
    // before releasing what this value owns.
    YamlValue tmp;
    tmp.steal(other);
    destroy();
    steal(tmp);
    return *this;
}

void YamlValue::init_text(std::string_view text) {
    // The body holds a String's text, or a payload beside a shorter one.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("YAML text too long");
    }
    const auto n = static_cast<std::uint32_t>(text.size());
    char* to;
    if (n <= inline_capacity()) {
        to = kind_ == YamlKind::String ? body_.chars : body_.s.text.chars;
    } else {
        to = static_cast<char*>(std::malloc(n));
        if (to == nullptr) throw std::bad_alloc();
        body_.s.text.heap = to;
    }
    if (n) std::memcpy(to, text.data(), n);
    size_ = n;
}

YamlValue yaml::detail::adopt_string(char* text, std::uint32_t size) noexcept {
    YamlValue v;
    v.kind_ = YamlKind::String;
    v.size_ = size;
    if (size <= YamlValue::kInlineString) {
        if (size) std::memcpy(v.body_.chars, text, size);
        std::free(text);
    } else {
        v.body_.s.text.heap = text;
    }
    return v;
}

void YamlValue::free_text() noexcept {
    if (size_ > inline_capacity()) std::free(body_.s.text.heap);
    size_ = 0;
    if (kind_ == YamlKind::String) {
        body_.s.payload.u = 0;
        body_.s.text.heap = nullptr;
    }
}

void YamlValue::set_source_text(std::string_view text) {
    const std::string_view old = source_text();
    if (!text.empty() && text.data() >= old.data() && text.data() < old.data() + old.size()) {
        // A view of the text it replaces.
        const std::string copy(text);
        set_source_text(copy);
        return;
    }
    free_text();
    init_text(text);
}

void YamlValue::destroy() noexcept {
    switch (kind_) {
        case YamlKind::Sequence:
            delete body_.s.payload.seq;
            break;
        case YamlKind::Mapping:
            delete body_.s.payload.map;
            break;
        case YamlKind::Tagged:
            delete body_.s.payload.tagged;
            break;
        default:
            break;
    }
    free_text();
    kind_ = YamlKind::Null;
    body_.s.payload.u = 0;
    body_.s.text.heap = nullptr;
}

void YamlValue::copy_from(const YamlValue& other) {
    kind_ = other.kind_;
    number_ = other.number_;
    style_ = other.style_;
    core_tag_ = other.core_tag_;
    mark_ = other.mark_;
    if (other.size_ > other.inline_capacity()) {
        body_.s.payload = other.body_.s.payload;
        init_text(other.source_text());
    } else {
        body_ = other.body_;
        size_ = other.size_;
    }
    switch (other.kind_) {
        case YamlKind::Sequence:
            body_.s.payload.seq = new YamlSequence(*other.body_.s.payload.seq);
            break;
        case YamlKind::Mapping:
            body_.s.payload.map = new YamlMapping(*other.body_.s.payload.map);
            break;
        case YamlKind::Tagged:
            body_.s.payload.tagged = new YamlTagged(*other.body_.s.payload.tagged);
            break;
        default:
            break;
    }
}

void YamlValue::steal(YamlValue& other) noexcept {
    kind_ = other.kind_;
    number_ = other.number_;
    style_ = other.style_;
    core_tag_ = other.core_tag_;
    size_ = other.size_;
    mark_ = other.mark_;
    body_ = other.body_;
    other.reset_taken();
}

bool YamlValue::is_i64() const noexcept {
    if (!is_number()) return false;
    if (number_ == NumberKind::Signed) return true;
    return number_ == NumberKind::Unsigned &&
           body_.s.payload.u <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::optional<bool> YamlValue::as_bool() const noexcept {
    if (kind_ != YamlKind::Bool) return std::nullopt;
    return body_.s.payload.b;
}

std::optional<std::int64_t> YamlValue::as_i64() const noexcept {
    if (!is_i64()) return std::nullopt;
    return number_ == NumberKind::Signed ? body_.s.payload.i
                                         : static_cast<std::int64_t>(body_.s.payload.u);
}

std::optional<std::uint64_t> YamlValue::as_u64() const noexcept {
    if (!is_u64()) return std::nullopt;
    return body_.s.payload.u;
}

std::optional<double> YamlValue::as_f64() const noexcept {
    if (!is_number()) return std::nullopt;
    switch (number_) {
        case NumberKind::Unsigned:
            return static_cast<double>(body_.s.payload.u);
        case NumberKind::Signed:
            return static_cast<double>(body_.s.payload.i);
        case NumberKind::Float:
            return body_.s.payload.f;
    }
    return std::nullopt;
}

std::optional<std::string_view> YamlValue::as_str() const noexcept {
    if (kind_ != YamlKind::String) return std::nullopt;
    return source_text();
}

const YamlSequence* YamlValue::as_sequence() const noexcept {
    return kind_ == YamlKind::Sequence ? body_.s.payload.seq : nullptr;
}
YamlSequence* YamlValue::as_sequence_mut() noexcept {
    return kind_ == YamlKind::Sequence ? body_.s.payload.seq : nullptr;
}
const YamlMapping* YamlValue::as_mapping() const noexcept {
    return kind_ == YamlKind::Mapping ? body_.s.payload.map : nullptr;
}
YamlMapping* YamlValue::as_mapping_mut() noexcept {
    return kind_ == YamlKind::Mapping ? body_.s.payload.map : nullptr;
}
const YamlTagged* YamlValue::as_tagged() const noexcept {
    return kind_ == YamlKind::Tagged ? body_.s.payload.tagged : nullptr;
}
YamlTagged* YamlValue::as_tagged_mut() noexcept {
    return kind_ == YamlKind::Tagged ? body_.s.payload.tagged : nullptr;
}

const YamlValue* YamlValue::get(std::string_view key) const noexcept {
    const YamlMapping* m = as_mapping();
    return m ? m->get(key) : nullptr;
}
YamlValue* YamlValue::get_mut(std::string_view key) noexcept {
    YamlMapping* m = as_mapping_mut();
    return m ? m->get_mut(key) : nullptr;
}
const YamlValue* YamlValue::get(std::size_t index) const noexcept {
    const YamlSequence* s = as_sequence();
    return s && index < s->size() ? &(*s)[index] : nullptr;
}
YamlValue* YamlValue::get_mut(std::size_t index) noexcept {
    YamlSequence* s = as_sequence_mut();
    return s && index < s->size() ? &(*s)[index] : nullptr;
}

const YamlValue& YamlValue::untagged() const noexcept {
    const YamlValue* v = this;
    while (v->kind_ == YamlKind::Tagged) v = &v->body_.s.payload.tagged->value;
    return *v;
}
YamlValue& YamlValue::untagged_mut() noexcept {
    YamlValue* v = this;
    while (v->kind_ == YamlKind::Tagged) v = &v->body_.s.payload.tagged->value;
    return *v;
}

bool operator==(const YamlValue& a, const YamlValue& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case YamlKind::Null:
            return true;
        case YamlKind::Bool:
            return a.body_.s.payload.b == b.body_.s.payload.b;
        case YamlKind::Number:
            if (a.number_ != b.number_) return false;
            if (a.number_ == NumberKind::Float) {
                if (std::isnan(a.body_.s.payload.f) && std::isnan(b.body_.s.payload.f)) return true;
                return a.body_.s.payload.f == b.body_.s.payload.f;
            }
            return a.body_.s.payload.u == b.body_.s.payload.u;
        case YamlKind::String:
            return a.source_text() == b.source_text();
        case YamlKind::Sequence:
            return *a.body_.s.payload.seq == *b.body_.s.payload.seq;
        case YamlKind::Mapping:
            return *a.body_.s.payload.map == *b.body_.s.payload.map;
        case YamlKind::Tagged:
            return *a.body_.s.payload.tagged == *b.body_.s.payload.tagged;
    }
    return false;
}

// ---- YamlMapping -----------------------------------------------------------------------

namespace {

// Small mappings are scanned; the index only pays off beyond a handful of entries.
constexpr std::size_t kIndexThreshold = 12;

std::size_t hash_key(std::string_view s) noexcept {
    return std::hash<std::string_view>{}(s);
}

}  // namespace

YamlMapping::YamlMapping(std::initializer_list<Entry> entries) {
    entries_.reserve(entries.size());
    for (const Entry& e : entries) insert(e.first, e.second);
}

YamlMapping YamlMapping::from_entries(std::vector<Entry> entries) {
    YamlMapping m;
    m.entries_ = std::move(entries);
    m.rebuild_index();
    return m;
}

YamlMapping::YamlMapping(const YamlMapping& other)
    : entries_(other.entries_), slots_(other.slots_), has_repeats_(other.has_repeats_) {}

YamlMapping& YamlMapping::operator=(const YamlMapping& other) {
    if (this != &other) {
        entries_ = other.entries_;
        slots_ = other.slots_;
        has_repeats_ = other.has_repeats_;
    }
    return *this;
}

void YamlMapping::reserve(std::size_t n) {
    entries_.reserve(n);
}

void YamlMapping::clear() noexcept {
    entries_.clear();
    slots_.clear();
    has_repeats_ = false;
}

std::size_t YamlMapping::scan(std::string_view key) const noexcept {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const YamlValue& k = entries_[i].first;
        if (k.is_string() && k.source_text() == key) return i;
    }
    return npos;
}

std::size_t YamlMapping::find(std::string_view key) const noexcept {
    if (slots_.empty()) return scan(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t h = hash_key(key) & mask;; h = (h + 1) & mask) {
        std::uint32_t s = slots_[h];
        if (s == 0) return npos;
        if (entries_[s - 1].first.source_text() == key) return s - 1;
    }
}

std::size_t YamlMapping::find(const YamlValue& key) const noexcept {
    if (key.is_string()) return find(key.source_text());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == key) return i;
    }
    return npos;
}

const YamlValue* YamlMapping::get(std::string_view key) const noexcept {
    std::size_t i = find(key);
    return i == npos ? nullptr : &entries_[i].second;
}
YamlValue* YamlMapping::get_mut(std::string_view key) noexcept {
    std::size_t i = find(key);
    return i == npos ? nullptr : &entries_[i].second;
}
const YamlValue* YamlMapping::get(const YamlValue& key) const noexcept {
    std::size_t i = find(key);
    return i == npos ? nullptr : &entries_[i].second;
}
YamlValue* YamlMapping::get_mut(const YamlValue& key) noexcept {
    std::size_t i = find(key);
    return i == npos ? nullptr : &entries_[i].second;
}

void YamlMapping::index_add(std::size_t pos) {
    if (slots_.empty()) {
        if (entries_.size() > kIndexThreshold) rebuild_index();
        return;
    }
    // Keep the load factor under one half.
    if ((entries_.size() + 1) * 2 > slots_.size()) {
        rebuild_index();
        return;
    }
    const YamlValue& k = entries_[pos].first;
    if (!k.is_string()) return;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t h = hash_key(k.source_text()) & mask;; h = (h + 1) & mask) {
        std::uint32_t s = slots_[h];
        if (s == 0) {
            slots_[h] = static_cast<std::uint32_t>(pos + 1);
            return;
        }
        // A repeated key stays indexed at its first entry.
        if (entries_[s - 1].first.source_text() == k.source_text()) {
            has_repeats_ = true;
            return;
        }
    }
}

void YamlMapping::rebuild_index() {
    slots_.clear();
    if (entries_.size() <= kIndexThreshold) return;
    std::size_t cap = 32;
    while (cap < entries_.size() * 4) cap *= 2;
    slots_.assign(cap, 0);
    const std::size_t mask = cap - 1;
    for (std::size_t pos = 0; pos < entries_.size(); ++pos) {
        const YamlValue& k = entries_[pos].first;
        if (!k.is_string()) continue;
        for (std::size_t h = hash_key(k.source_text()) & mask;; h = (h + 1) & mask) {
            std::uint32_t s = slots_[h];
            if (s == 0) {
                slots_[h] = static_cast<std::uint32_t>(pos + 1);
                break;
            }
            if (entries_[s - 1].first.source_text() == k.source_text()) {
                has_repeats_ = true;
                break;
            }
        }
    }
}

std::optional<YamlValue> YamlMapping::insert(YamlValue key, YamlValue value) {
    std::size_t i = find(key);
    if (i != npos) {
        std::optional<YamlValue> old(std::move(entries_[i].second));
        entries_[i].second = std::move(value);
        return old;
    }
    push_back(std::move(key), std::move(value));
    return std::nullopt;
}

YamlValue& YamlMapping::operator[](std::string_view key) {
    std::size_t i = find(key);
    if (i == npos) {
        push_back(YamlValue(key), YamlValue());
        i = entries_.size() - 1;
    }
    return entries_[i].second;
}

void YamlMapping::push_back(YamlValue key, YamlValue value) {
    entries_.emplace_back(std::move(key), std::move(value));
    index_add(entries_.size() - 1);
}

YamlValue YamlMapping::erase_at(std::size_t pos) {
    YamlValue old = std::move(entries_[pos].second);
    if (!slots_.empty() && !has_repeats_) {
        const std::size_t mask = slots_.size() - 1;
        const YamlValue& key = entries_[pos].first;
        if (key.is_string()) {
            // Backward-shift deletion keeps every probe chain unbroken.
            std::size_t hole = hash_key(key.source_text()) & mask;
            while (slots_[hole] != pos + 1) hole = (hole + 1) & mask;
            for (std::size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
                std::size_t home = hash_key(entries_[slots_[j] - 1].first.source_text()) & mask;
                bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
                if (movable) {
                    slots_[hole] = slots_[j];
                    hole = j;
                }
            }
            slots_[hole] = 0;
        }
        for (std::uint32_t& s : slots_) {
            if (s > pos + 1) --s;
        }
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    } else {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
        has_repeats_ = false;
        rebuild_index();
    }
    return old;
}

std::optional<YamlValue> YamlMapping::remove(std::string_view key) {
    std::size_t i = find(key);
    if (i == npos) return std::nullopt;
    return erase_at(i);
}

std::optional<YamlValue> YamlMapping::remove(const YamlValue& key) {
    std::size_t i = find(key);
    if (i == npos) return std::nullopt;
    return erase_at(i);
}

bool YamlMapping::ordered_equal(const YamlMapping& other) const noexcept {
    if (entries_.size() != other.entries_.size()) return false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!(entries_[i].first == other.entries_[i].first) ||
            !(entries_[i].second == other.entries_[i].second)) {
            return false;
        }
    }
    return true;
}

bool operator==(const YamlMapping& a, const YamlMapping& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.entries_.size(); ++i) {
        const auto& [k, v] = a.entries_[i];
        // Same position first: the common case of two equal mappings costs no lookups.
        const YamlValue* w =
            (i < b.entries_.size() && b.entries_[i].first == k) ? &b.entries_[i].second : b.get(k);
        if (w == nullptr || !(v == *w)) return false;
    }
    return true;
}

}  // namespace base
