// Strict reading of configuration records from YAML: the document as the list of the YAML
// event reader's events with a cursor, so that unknown keys are skipped whole without
// spending the nesting budget, repeated keys are caught before their value is read, and
// every error names the value's position and key path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/yaml.hpp"

namespace config::yaml {

// NoNode stands for the node of a text that holds no document at all.
enum class EventKind {
    Scalar,
    SequenceStart,
    SequenceEnd,
    MappingStart,
    MappingEnd,
    Alias,
    NoNode
};

inline constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
inline constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";

struct Event {
    EventKind kind = EventKind::NoNode;
    std::string text;  // scalar content
    std::string tag;
    base::ScalarStyle style = base::ScalarStyle::Plain;
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // 1-based
    std::size_t target = 0;  // alias: index of the anchored node's first event
};

struct Document {
    std::vector<Event> events;  // one node, or a single NoNode event
};

// Exactly one document, read by the YAML event reader; a syntax error or a second
// document fails.
base::Result<Document> parse_document(std::string_view text);

inline constexpr int kNestingBudget = 128;

class Reader {
  public:
    explicit Reader(const Document& doc) : doc_(doc) {}

    // The next event, not consumed (aliases not followed).
    const Event& peek() const { return doc_.events[pos_]; }
    void advance() { ++pos_; }
    bool at_end() const { return pos_ >= doc_.events.size(); }

    // Runs `read` on the next node; an alias is replaced by its anchored node first.
    template <class F>
    auto node(F&& read) -> decltype(read()) {
        if (peek().kind == EventKind::Alias) {
            const Event& alias = peek();
            if (++alias_count_ > 100 * doc_.events.size())
                return std::unexpected(error_at(alias, "repetition limit exceeded"));
            std::size_t resume = pos_ + 1;
            pos_ = alias.target;
            auto r = node(read);
            pos_ = resume;
            return r;
        }
        return read();
    }

    void skip_node();

    base::Status take_unit(const Event& at);
    void give_unit() { ++budget_; }

    // The null forms of optional values; consumes the node when it is one. Fails on a
    // null-tagged scalar that is no null form.
    base::Result<bool> take_null_form();
    // An unquoted, untagged empty scalar (an "empty node").
    bool at_empty_plain() const;

    template <class T, class F>
    base::Result<std::optional<T>> optional(F&& read) {
        return node([&]() -> base::Result<std::optional<T>> {
            auto null = take_null_form();
            if (!null) return std::unexpected(null.error());
            if (*null) return std::optional<T>();
            auto v = read();
            if (!v) return std::unexpected(v.error());
            return std::optional<T>(std::move(*v));
        });
    }

    base::Result<std::string> text();
    base::Result<bool> boolean();
    // `name` is the type name refusals give; the range is the field's own.
    base::Result<std::int64_t> integer_signed(std::string_view name, std::int64_t min,
                                              std::int64_t max);
    base::Result<std::uint64_t> integer_unsigned(std::string_view name, std::uint64_t max);
    base::Result<std::vector<std::string>> text_list();

    // Reads a mapping into a record: `keys` is the record's key table; `field(i)` reads
    // the value of key i. Unknown keys are skipped whole; a repeated key fails.
    // `seen` receives which keys were present.
    base::Status record(std::string_view expected, std::span<const std::string_view> keys,
                        const std::function<base::Status(std::size_t)>& field,
                        std::vector<bool>* seen = nullptr);

    // Errors carry the key path and the position of `at`.
    base::Error error_at(const Event& at, std::string_view message) const;
    base::Error invalid_type(const Event& at, std::string_view expected) const;
    base::Error invalid_value(const Event& at, std::string_view expected) const;

    void push_path(std::string step) { path_.push_back(std::move(step)); }
    void push_index(std::size_t i) { path_.push_back("[" + std::to_string(i) + "]"); }
    void pop_path() { path_.pop_back(); }

  private:
    base::Result<std::string> key_text();
    std::string describe(const Event& e) const;

    const Document& doc_;
    std::size_t pos_ = 0;
    std::size_t alias_count_ = 0;
    int budget_ = kNestingBudget;
    std::vector<std::string> path_;
};

}  // namespace config::yaml
