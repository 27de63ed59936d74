// The YAML value model shared by every configuration reader and writer: an ordered tree
// that keeps enough of the source (scalar style, core tag, source text, position) for
// strict record readers to tell `1234` from `"1234"` or `007` from `7`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/nesting.hpp"

namespace base {

class YamlValue;
class YamlMapping;
struct YamlTagged;
using YamlSequence = std::vector<YamlValue>;

namespace yaml::detail {
// A String that takes over `text`, a block from std::malloc of at least `size` bytes.
YamlValue adopt_string(char* text, std::uint32_t size) noexcept;
}  // namespace yaml::detail

enum class YamlKind : std::uint8_t { Null, Bool, Number, String, Sequence, Mapping, Tagged };

// Non-negative integers are always held as Unsigned and negative ones as Signed, so two
// equal integers compare equal whichever constructor made them.
enum class NumberKind : std::uint8_t { Unsigned, Signed, Float };

// The style a scalar was read with; None for values built in code and for collections.
enum class ScalarStyle : std::uint8_t { None, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// An explicit YAML core tag on a scalar (`!!str 12`, `!!null ~`), or NonSpecific for `!`.
// A scalar whose explicit tag does not fit its text (`!!int abc`) stays a String and keeps
// the tag, so a strict reader can reject it with its own message. Other tags make a
// Tagged value instead.
enum class CoreTag : std::uint8_t { None, NonSpecific, Str, Null, Bool, Int, Float };

struct YamlMark {
    std::uint32_t line = 0;    // 1-based; 0 when unknown (built in code)
    std::uint32_t column = 0;  // 1-based
};

class YamlValue {
  public:
    YamlValue() noexcept = default;
    YamlValue(std::nullptr_t) noexcept {}
    YamlValue(bool b) noexcept : kind_(YamlKind::Bool) { body_.s.payload.b = b; }
    YamlValue(int v) noexcept : YamlValue(static_cast<long long>(v)) {}
    YamlValue(long v) noexcept : YamlValue(static_cast<long long>(v)) {}
    YamlValue(long long v) noexcept;
    YamlValue(unsigned v) noexcept : YamlValue(static_cast<unsigned long long>(v)) {}
    YamlValue(unsigned long v) noexcept : YamlValue(static_cast<unsigned long long>(v)) {}
    YamlValue(unsigned long long v) noexcept
        : kind_(YamlKind::Number), number_(NumberKind::Unsigned) {
        body_.s.payload.u = v;
    }
    YamlValue(double v) noexcept : kind_(YamlKind::Number), number_(NumberKind::Float) {
        body_.s.payload.f = v;
    }
    YamlValue(std::string_view s) : kind_(YamlKind::String) { init_text(s); }
    YamlValue(const std::string& s) : YamlValue(std::string_view(s)) {}
    YamlValue(const char* s) : YamlValue(std::string_view(s)) {}
    YamlValue(YamlSequence seq);
    YamlValue(YamlMapping map);
    YamlValue(YamlTagged tagged);

    YamlValue(const YamlValue& other);
    // Inline: a reader moves every value it builds and destroys every moved-from shell, and
    // the calls alone were a tenth of reading a large document.
    YamlValue(YamlValue&& other) noexcept
        : kind_(other.kind_),
          number_(other.number_),
          style_(other.style_),
          core_tag_(other.core_tag_),
          size_(other.size_),
          mark_(other.mark_),
          body_(other.body_) {
        other.reset_taken();
    }
    YamlValue& operator=(const YamlValue& other);
    YamlValue& operator=(YamlValue&& other) noexcept;
    ~YamlValue() {
        if (kind_ >= YamlKind::Sequence || size_ > inline_capacity()) destroy();
    }

    static YamlValue sequence() { return YamlValue(YamlSequence{}); }
    static YamlValue mapping();
    static YamlValue tagged(std::string tag, YamlValue value);

    YamlKind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == YamlKind::Null; }
    bool is_bool() const noexcept { return kind_ == YamlKind::Bool; }
    bool is_number() const noexcept { return kind_ == YamlKind::Number; }
    bool is_string() const noexcept { return kind_ == YamlKind::String; }
    bool is_sequence() const noexcept { return kind_ == YamlKind::Sequence; }
    bool is_mapping() const noexcept { return kind_ == YamlKind::Mapping; }
    bool is_tagged() const noexcept { return kind_ == YamlKind::Tagged; }
    bool is_scalar() const noexcept { return kind_ <= YamlKind::String; }
    // Number kind; meaningful only when is_number().
    NumberKind number_kind() const noexcept { return number_; }
    bool is_u64() const noexcept { return is_number() && number_ == NumberKind::Unsigned; }
    bool is_i64() const noexcept;  // an integer that fits int64
    bool is_f64() const noexcept { return is_number() && number_ == NumberKind::Float; }

    // Typed views; empty when the value is of another kind (or out of the type's range).
    std::optional<bool> as_bool() const noexcept;
    std::optional<std::int64_t> as_i64() const noexcept;
    std::optional<std::uint64_t> as_u64() const noexcept;
    std::optional<double> as_f64() const noexcept;  // any number, converted
    std::optional<std::string_view> as_str() const noexcept;
    const YamlSequence* as_sequence() const noexcept;
    YamlSequence* as_sequence_mut() noexcept;
    const YamlMapping* as_mapping() const noexcept;
    YamlMapping* as_mapping_mut() noexcept;
    const YamlTagged* as_tagged() const noexcept;
    YamlTagged* as_tagged_mut() noexcept;

    // Mapping lookup by string key / sequence lookup by index; nullptr when absent or when
    // this value is not a mapping / sequence.
    const YamlValue* get(std::string_view key) const noexcept;
    YamlValue* get_mut(std::string_view key) noexcept;
    const YamlValue* get(std::size_t index) const noexcept;
    YamlValue* get_mut(std::size_t index) noexcept;
    const YamlValue* get(const char* key) const noexcept { return get(std::string_view(key)); }
    YamlValue* get_mut(const char* key) noexcept { return get_mut(std::string_view(key)); }
    // A literal 0 would otherwise be as good a null pointer as an index.
    const YamlValue* get(int index) const noexcept {
        return index < 0 ? nullptr : get(static_cast<std::size_t>(index));
    }
    YamlValue* get_mut(int index) noexcept {
        return index < 0 ? nullptr : get_mut(static_cast<std::size_t>(index));
    }

    // This value with any Tagged wrappers looked through.
    const YamlValue& untagged() const noexcept;
    YamlValue& untagged_mut() noexcept;

    // How a parsed scalar was written; None for values built in code.
    ScalarStyle style() const noexcept { return style_; }
    CoreTag core_tag() const noexcept { return core_tag_; }
    // The scalar's text as read (`0x1F`, `~`, `007`, the content of a quoted string). For a
    // String it is the string itself; for values built in code it is empty except Strings.
    std::string_view source_text() const noexcept { return {text_data(), size_}; }
    YamlMark mark() const noexcept { return mark_; }

    void set_style(ScalarStyle s) noexcept { style_ = s; }
    void set_core_tag(CoreTag t) noexcept { core_tag_ = t; }
    void set_mark(YamlMark m) noexcept { mark_ = m; }
    // Gives a non-string scalar its source text (used by the reader).
    void set_source_text(std::string_view text);

    // Structural equality as in the usual YAML value model: style, tag, text form and
    // position are ignored; mappings compare as key sets (order ignored); NaN equals NaN.
    friend bool operator==(const YamlValue& a, const YamlValue& b) noexcept;
    friend YamlValue yaml::detail::adopt_string(char* text, std::uint32_t size) noexcept;

  private:
    // Texts this long are held in the value itself: a String's in the whole body, another
    // value's beside its payload.
    static constexpr std::uint32_t kInlineString = 16;
    static constexpr std::uint32_t kInlineText = 8;

    std::uint32_t inline_capacity() const noexcept {
        return kind_ == YamlKind::String ? kInlineString : kInlineText;
    }
    const char* text_data() const noexcept {
        if (kind_ == YamlKind::String)
            return size_ <= kInlineString ? body_.chars : body_.s.text.heap;
        return size_ <= kInlineText ? body_.s.text.chars : body_.s.text.heap;
    }
    void init_text(std::string_view text);
    void free_text() noexcept;
    // Leaves a moved-from value null, owning nothing.
    void reset_taken() noexcept {
        kind_ = YamlKind::Null;
        style_ = ScalarStyle::None;
        core_tag_ = CoreTag::None;
        size_ = 0;
        body_.s.payload.u = 0;
        body_.s.text.heap = nullptr;
    }
    void destroy() noexcept;
    void copy_from(const YamlValue& other);
    void steal(YamlValue& other) noexcept;

    // 32 bytes: the tree of a large document is mostly these, and their size is what
    // writing and freeing it costs.
    YamlKind kind_ = YamlKind::Null;
    NumberKind number_ = NumberKind::Unsigned;
    ScalarStyle style_ = ScalarStyle::None;
    CoreTag core_tag_ = CoreTag::None;
    std::uint32_t size_ = 0;  // of the text
    YamlMark mark_{};
    // Longer texts live in a block of their own from std::malloc, so that the reader can
    // keep the parser's own block instead of copying it.
    union Body {
        struct {
            union {
                bool b;
                std::uint64_t u;
                std::int64_t i;
                double f;
                YamlSequence* seq;
                YamlMapping* map;
                YamlTagged* tagged;
            } payload;
            union {
                char* heap;
                char chars[kInlineText];
            } text;
        } s;
        char chars[kInlineString];  // a String's text when it fits
    } body_{};
};

// An insertion-ordered mapping. Any value can be a key; lookups by string key use a hash
// index once the mapping grows, so big mappings stay fast.
class YamlMapping {
  public:
    using Entry = std::pair<YamlValue, YamlValue>;
    using const_iterator = std::vector<Entry>::const_iterator;

    // Mutable iteration hands out the key read-only, so the index stays valid.
    class iterator {
      public:
        using value_type = std::pair<const YamlValue&, YamlValue&>;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(Entry* p) : p_(p) {}
        value_type operator*() const { return {p_->first, p_->second}; }
        iterator& operator++() {
            ++p_;
            return *this;
        }
        iterator operator++(int) {
            iterator t = *this;
            ++p_;
            return t;
        }
        bool operator==(const iterator&) const = default;

      private:
        Entry* p_ = nullptr;
    };

    YamlMapping() = default;
    YamlMapping(std::initializer_list<Entry> entries);
    // The entries as they are, in order: what push_back of each would give.
    static YamlMapping from_entries(std::vector<Entry> entries);
    YamlMapping(const YamlMapping& other);
    YamlMapping(YamlMapping&& other) noexcept = default;
    YamlMapping& operator=(const YamlMapping& other);
    YamlMapping& operator=(YamlMapping&& other) noexcept = default;
    ~YamlMapping() = default;

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void reserve(std::size_t n);
    void clear() noexcept;

    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    iterator begin() noexcept { return iterator(entries_.data()); }
    iterator end() noexcept { return iterator(entries_.data() + entries_.size()); }
    const Entry& entry(std::size_t i) const { return entries_[i]; }
    YamlValue& value_at(std::size_t i) { return entries_[i].second; }

    const YamlValue* get(std::string_view key) const noexcept;
    YamlValue* get_mut(std::string_view key) noexcept;
    const YamlValue* get(const YamlValue& key) const noexcept;
    YamlValue* get_mut(const YamlValue& key) noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != npos; }
    bool contains(const YamlValue& key) const noexcept { return find(key) != npos; }
    // Position of the (first) entry with this key, or npos.
    std::size_t find(std::string_view key) const noexcept;
    std::size_t find(const YamlValue& key) const noexcept;

    // Sets the value of a key: an existing entry keeps its place, a new one is appended.
    // Returns the previous value when there was one.
    std::optional<YamlValue> insert(YamlValue key, YamlValue value);
    // The value under a string key, appended as null when missing.
    YamlValue& operator[](std::string_view key);
    // Appends without looking for an existing key (the reader's path; with duplicates
    // allowed the first entry is the one lookups find).
    void push_back(YamlValue key, YamlValue value);
    // Removes the entry, keeping the order of the others.
    std::optional<YamlValue> remove(std::string_view key);
    std::optional<YamlValue> remove(const YamlValue& key);
    bool erase(std::string_view key) { return remove(key).has_value(); }
    bool erase(const YamlValue& key) { return remove(key).has_value(); }

    // Same entries in the same order (operator== ignores order).
    bool ordered_equal(const YamlMapping& other) const noexcept;
    friend bool operator==(const YamlMapping& a, const YamlMapping& b) noexcept;

    // String literals are string keys, not values to convert.
    const YamlValue* get(const char* key) const noexcept { return get(std::string_view(key)); }
    YamlValue* get_mut(const char* key) noexcept { return get_mut(std::string_view(key)); }
    bool contains(const char* key) const noexcept { return contains(std::string_view(key)); }
    std::size_t find(const char* key) const noexcept { return find(std::string_view(key)); }
    std::optional<YamlValue> remove(const char* key) { return remove(std::string_view(key)); }
    bool erase(const char* key) { return erase(std::string_view(key)); }
    const YamlValue* get(const std::string& key) const noexcept {
        return get(std::string_view(key));
    }
    YamlValue* get_mut(const std::string& key) noexcept { return get_mut(std::string_view(key)); }
    bool contains(const std::string& key) const noexcept { return contains(std::string_view(key)); }
    std::size_t find(const std::string& key) const noexcept { return find(std::string_view(key)); }
    std::optional<YamlValue> remove(const std::string& key) {
        return remove(std::string_view(key));
    }
    bool erase(const std::string& key) { return erase(std::string_view(key)); }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  private:
    std::size_t scan(std::string_view key) const noexcept;
    void index_add(std::size_t pos);
    void rebuild_index();
    YamlValue erase_at(std::size_t pos);

    std::vector<Entry> entries_;
    // Open addressing over entry positions (+1; 0 is empty); only string keys are indexed.
    std::vector<std::uint32_t> slots_;
    bool has_repeats_ = false;  // some string key appears twice (reader with repeats allowed)
};

// A value under a tag other than the core scalar and collection tags (those are resolved
// on reading, so a Tagged built in code with one of them reads back untagged).
struct YamlTagged {
    std::string tag;  // as resolved by the reader: "!Foo", "tag:yaml.org,2002:binary"
    YamlValue value;
    friend bool operator==(const YamlTagged& a, const YamlTagged& b) noexcept {
        return a.tag == b.tag && a.value == b.value;
    }
};

namespace yaml {

struct ParseOptions {
    // Sequences and mappings that may be open at once; deeper documents fail.
    std::size_t max_depth = kMaxNesting;
    // Keep every entry of a repeated key instead of failing (lookups find the first), for
    // readers that decide per key what a repetition means.
    bool allow_duplicate_keys = false;
};

// Reads one YAML document. Empty text, or only comments, gives Null; a UTF-8 byte order
// mark is skipped; a second document is an error. Plain scalars resolve by the YAML 1.2
// core schema; quoted and block scalars are strings. Aliases are expanded into copies
// within a budget that stops exponential alias documents early.
Result<YamlValue> parse(std::string_view text);
Result<YamlValue> parse(std::string_view text, const ParseOptions& options);

// Resolves "<<" merge keys throughout the value: a mapping, or a sequence of mappings,
// under "<<" adds the keys the holding mapping lacks; anything else there is an error.
Status apply_merge(YamlValue& value);

// Block-style YAML text of the value, ending with a line break; strings are quoted only
// when they would not read back as the same string.
std::string to_string(const YamlValue& value);
// The same for a root mapping, without copying it into a value first.
std::string to_string(const YamlMapping& mapping);

// How the value's plain text would resolve; exposed for readers and writers that need
// the same rules (e.g. "would this text read back as a string?").
YamlValue resolve_plain(std::string_view text);

}  // namespace yaml

}  // namespace base
