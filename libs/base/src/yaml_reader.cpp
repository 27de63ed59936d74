#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "base/yaml.hpp"
#include "base/yaml_events.hpp"
#include "yaml_scalar.hpp"

namespace base::yaml {

namespace {

// Aliases are expanded into copies, so their cost is counted in copied nodes: at least
// this many, and beyond it a hundred per parser event seen so far.
constexpr std::size_t kAliasNodeFloor = 10000;
constexpr std::size_t kAliasNodesPerEvent = 100;

std::string at(const YamlMark& m) {
    return fmt::format("at line {} column {}", m.line, m.column);
}

// Size and depth of a value, for the alias budget and the nesting limit.
struct Extent {
    std::size_t nodes = 0;
    std::size_t depth = 0;
};

Extent extent_of(const YamlValue& v) {
    Extent e{1, 0};
    auto add = [&e](const YamlValue& child, std::size_t levels) {
        Extent c = extent_of(child);
        e.nodes += c.nodes;
        e.depth = std::max(e.depth, c.depth + levels);
    };
    if (const YamlSequence* s = v.as_sequence()) {
        e.depth = 1;
        for (const YamlValue& item : *s) add(item, 1);
    } else if (const YamlMapping* m = v.as_mapping()) {
        e.depth = 1;
        for (const auto& [k, val] : *m) {
            add(k, 1);
            add(val, 1);
        }
    } else if (const YamlTagged* t = v.as_tagged()) {
        Extent c = extent_of(t->value);
        e.nodes += c.nodes;
        e.depth = c.depth;
    }
    return e;
}

std::string key_display(const YamlValue& key) {
    if (auto s = key.as_str()) return std::string(*s);
    return detail::flow_text(key);
}

class Builder {
  public:
    explicit Builder(const ParseOptions& options) : options_(options) {}

    Result<YamlValue> run(std::string_view text) {
        EventReader events(text);
        std::optional<YamlValue> root;
        for (;;) {
            auto e = events.next();
            if (!e) return std::unexpected(e.error());
            if (!*e) break;
            if (Status st = handle(**e, events, root); !st) return std::unexpected(st.error());
        }
        return root ? std::move(*root) : YamlValue();
    }

  private:
    // A mapping's entries wait on the builder's scratch stack until it ends, and then move
    // into storage of their final size: grown entry by entry, each small mapping cost a
    // malloc and a move of its entries at every doubling and left a third of it unused. A
    // mapping with more entries than a scan suits moves into its own storage early, where
    // its index finds repeated keys. Sequences grow in place: a long one held on a scratch
    // stack as well would be held twice at its end.
    struct Frame {
        bool is_map = false;
        YamlSequence items;     // a sequence's items
        std::size_t first = 0;  // where a mapping's entries start on the scratch stack
        YamlValue spilled;      // a large mapping, once its entries left the stack
        std::string tag;        // a non-core tag to wrap the finished collection in
        std::string anchor;
        std::optional<YamlValue> key;  // mappings: a key waiting for its value
        YamlMark key_mark{};
        YamlMark start_mark{};
    };
    static constexpr std::size_t kScannedEntries = 16;
    // Strings longer than this are not held inside the value itself.
    static constexpr std::size_t kAdoptedText = 16;

    struct Anchored {
        YamlValue value;
        Extent extent;
    };

    Status handle(const Event& e, EventReader& events, std::optional<YamlValue>& root) {
        switch (e.kind) {
            case EventKind::Scalar: {
                YamlValue v = scalar(e, events);
                if (!e.anchor.empty()) remember(std::string(e.anchor), v);
                return add(std::move(v), e.mark, root);
            }
            case EventKind::Alias: {
                auto it = anchors_.find(std::string(e.text));
                if (it == anchors_.end())
                    return failf("unknown anchor '{}' {}", e.text, at(e.mark));
                const Extent& x = it->second.extent;
                copied_ += x.nodes;
                if (copied_ >
                    std::max(kAliasNodeFloor, kAliasNodesPerEvent * events.events_read())) {
                    return failf("repetition limit exceeded: aliases expand to too many nodes {}",
                                 at(e.mark));
                }
                if (depth_ + x.depth > options_.max_depth) {
                    return failf("recursion limit exceeded {}", at(e.mark));
                }
                YamlValue copy = it->second.value;
                copy.set_mark(e.mark);
                return add(std::move(copy), e.mark, root);
            }
            case EventKind::SequenceStart:
            case EventKind::MappingStart: {
                if (depth_ >= options_.max_depth) {
                    return failf("recursion limit exceeded {}", at(e.mark));
                }
                const bool is_map = e.kind == EventKind::MappingStart;
                // Frames stay on the stack when they close and are reused: the next collection
                // at that depth fills one in place.
                if (depth_ == stack_.size()) stack_.emplace_back();
                Frame& f = stack_[depth_++];
                f.is_map = is_map;
                f.first = entries_.size();
                f.tag.clear();
                if (!e.tag.empty() && e.tag != "!" &&
                    e.tag != (is_map ? "tag:yaml.org,2002:map" : "tag:yaml.org,2002:seq")) {
                    f.tag = e.tag;
                }
                f.anchor = e.anchor;
                f.start_mark = e.mark;
                return {};
            }
            case EventKind::SequenceEnd:
            case EventKind::MappingEnd: {
                Frame& f = stack_[--depth_];
                YamlValue v = finish(f);
                v.set_mark(f.start_mark);
                if (!f.tag.empty()) {
                    YamlMark m = v.mark();
                    v = YamlValue::tagged(std::move(f.tag), std::move(v));
                    v.set_mark(m);
                }
                if (!f.anchor.empty()) remember(f.anchor, v);
                return add(std::move(v), f.start_mark, root);
            }
        }
        return {};
    }

    void remember(std::string name, const YamlValue& v) {
        // A redefined anchor replaces the earlier one from here on.
        anchors_.insert_or_assign(std::move(name), Anchored{v, extent_of(v)});
    }

    Status add(YamlValue&& v, const YamlMark& mark, std::optional<YamlValue>& root) {
        if (depth_ == 0) {
            root = std::move(v);
            return {};
        }
        Frame& top = stack_[depth_ - 1];
        if (!top.is_map) {
            top.items.push_back(std::move(v));
            return {};
        }
        if (!top.key) {
            top.key = std::move(v);
            top.key_mark = mark;
            return {};
        }
        if (YamlMapping* map = top.spilled.as_mapping_mut()) {
            if (!options_.allow_duplicate_keys && map->contains(*top.key)) {
                return failf("duplicate key \"{}\" {}", key_display(*top.key), at(top.key_mark));
            }
            map->push_back(std::move(*top.key), std::move(v));
            top.key.reset();
            return {};
        }
        if (!options_.allow_duplicate_keys) {
            for (std::size_t i = top.first; i < entries_.size(); ++i) {
                if (same_key(entries_[i].first, *top.key)) {
                    return failf("duplicate key \"{}\" {}", key_display(*top.key),
                                 at(top.key_mark));
                }
            }
        }
        entries_.emplace_back(std::move(*top.key), std::move(v));
        top.key.reset();
        if (entries_.size() - top.first >= kScannedEntries) {
            top.spilled = YamlValue(YamlMapping::from_entries(take(entries_, top.first)));
        }
        return {};
    }

    // Key equality as operator== has it, with string keys compared in place: a mapping's
    // keys are checked against each other as it is read.
    static bool same_key(const YamlValue& a, const YamlValue& b) noexcept {
        if (a.kind() != b.kind()) return false;
        return a.is_string() ? a.source_text() == b.source_text() : a == b;
    }

    // The entries from `first` on, taken off the scratch stack into storage of their size.
    static std::vector<YamlMapping::Entry> take(std::vector<YamlMapping::Entry>& stack,
                                                std::size_t first) {
        const auto from = stack.begin() + static_cast<std::ptrdiff_t>(first);
        std::vector<YamlMapping::Entry> out;
        out.reserve(stack.size() - first);
        out.insert(out.end(), std::make_move_iterator(from), std::make_move_iterator(stack.end()));
        stack.erase(from, stack.end());
        return out;
    }

    // The finished collection of a frame.
    YamlValue finish(Frame& f) {
        if (!f.is_map) return YamlValue(std::move(f.items));
        if (f.spilled.is_mapping()) return std::move(f.spilled);
        return YamlValue(YamlMapping::from_entries(take(entries_, f.first)));
    }

    static YamlValue scalar(const Event& e, EventReader& events) {
        const ScalarStyle style = e.style;
        const std::string_view text = e.text;
        const std::string_view tag = e.tag;
        if (tag.empty() && text.size() > kAdoptedText &&
            text.size() <= std::numeric_limits<std::uint32_t>::max() &&
            (style != ScalarStyle::Plain || !detail::may_be_typed(text))) {
            // A string too long to hold in the value keeps the parser's block.
            if (char* block = events.take_text()) {
                YamlValue s = detail::adopt_string(block, static_cast<std::uint32_t>(text.size()));
                s.set_style(style);
                s.set_mark(e.mark);
                return s;
            }
        }
        if (tag.empty()) {
            YamlValue plain =
                style == ScalarStyle::Plain ? detail::resolve_plain_text(text) : YamlValue(text);
            plain.set_style(style);
            plain.set_mark(e.mark);
            return plain;
        }
        YamlValue v;
        if (tag == "!") {
            v = YamlValue(text);
            v.set_core_tag(CoreTag::NonSpecific);
        } else if (tag.starts_with(kCoreTagPrefix) &&
                   core_scalar(tag.substr(kCoreTagPrefix.size()), text, v)) {
            // resolved by its explicit core tag
        } else {
            YamlValue inner =
                style == ScalarStyle::Plain ? detail::resolve_plain_text(text) : YamlValue(text);
            inner.set_style(style);
            inner.set_mark(e.mark);
            v = YamlValue::tagged(std::string(tag), std::move(inner));
            v.set_mark(e.mark);
            return v;
        }
        v.set_style(style);
        v.set_mark(e.mark);
        return v;
    }

    // Applies a core scalar tag; false for tags that are not scalar core tags.
    static bool core_scalar(std::string_view name, std::string_view text, YamlValue& v) {
        using namespace detail;
        CoreTag tag;
        std::optional<YamlValue> typed;
        if (name == "str") {
            tag = CoreTag::Str;
        } else if (name == "null") {
            tag = CoreTag::Null;
            if (is_null_text(text)) typed = YamlValue();
        } else if (name == "bool") {
            tag = CoreTag::Bool;
            if (auto b = parse_bool_text(text)) typed = YamlValue(*b);
        } else if (name == "int") {
            tag = CoreTag::Int;
            if (auto i = parse_int_text(text)) {
                typed = i->negative ? YamlValue(static_cast<long long>(0 - i->magnitude))
                                    : YamlValue(static_cast<unsigned long long>(i->magnitude));
            }
        } else if (name == "float") {
            tag = CoreTag::Float;
            if (auto f = parse_float_text(text)) {
                typed = YamlValue(*f);
            } else if (auto i = parse_int_text(text)) {
                double m = static_cast<double>(i->magnitude);
                typed = YamlValue(i->negative ? -m : m);
            }
        } else {
            return false;
        }
        if (typed) {
            v = std::move(*typed);
            v.set_source_text(text);
        } else {
            v = YamlValue(text);
        }
        v.set_core_tag(tag);
        return true;
    }

    const ParseOptions& options_;
    std::vector<Frame> stack_;
    std::size_t depth_ = 0;                    // frames of stack_ in use
    std::vector<YamlMapping::Entry> entries_;  // of the open mappings
    std::unordered_map<std::string, Anchored> anchors_;
    std::size_t copied_ = 0;
};

}  // namespace

Result<YamlValue> parse(std::string_view text) {
    return parse(text, ParseOptions{});
}

Result<YamlValue> parse(std::string_view text, const ParseOptions& options) {
    return Builder(options).run(text);
}

namespace {

Status merge_into(YamlMapping& target, const YamlValue& source) {
    if (const YamlMapping* m = source.as_mapping()) {
        for (const auto& [k, v] : *m) {
            if (!target.contains(k)) target.push_back(k, v);
        }
        return {};
    }
    if (const YamlSequence* seq = source.as_sequence()) {
        for (const YamlValue& item : *seq) {
            if (item.is_sequence())
                return fail("expected a mapping for merging, but found sequence");
            if (item.is_tagged()) return fail("unexpected tagged value in merge");
            if (!item.is_mapping()) return fail("expected a mapping for merging, but found scalar");
            for (const auto& [k, v] : *item.as_mapping()) {
                if (!target.contains(k)) target.push_back(k, v);
            }
        }
        return {};
    }
    if (source.is_tagged()) return fail("unexpected tagged value in merge");
    return fail("expected a mapping or list of mappings for merging, but found scalar");
}

Status merge_node(YamlValue& node, std::size_t depth) {
    if (depth > 10000) return fail("merge nesting too deep");
    if (YamlMapping* map = node.as_mapping_mut()) {
        if (map->contains("<<")) {
            YamlValue source = std::move(*map->remove("<<"));
            // Merge sources may carry merge keys of their own; resolve those first so the
            // result holds no "<<" at all.
            if (Status st = merge_node(source, depth + 1); !st) return st;
            if (Status st = merge_into(*map, source); !st) return st;
        }
        for (std::size_t i = 0; i < map->size(); ++i) {
            if (Status st = merge_node(map->value_at(i), depth + 1); !st) return st;
        }
    } else if (YamlSequence* seq = node.as_sequence_mut()) {
        for (YamlValue& item : *seq) {
            if (Status st = merge_node(item, depth + 1); !st) return st;
        }
    } else if (YamlTagged* t = node.as_tagged_mut()) {
        return merge_node(t->value, depth + 1);
    }
    return {};
}

}  // namespace

Status apply_merge(YamlValue& value) {
    return merge_node(value, 0);
}

}  // namespace base::yaml
