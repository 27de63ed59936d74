#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/yaml.hpp"
#include "yaml_scalar.hpp"

namespace base::yaml {

namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

// Aliases are expanded into copies, so their cost is counted in copied nodes: at least
// this many, and beyond it a hundred per parser event seen so far.
constexpr std::size_t kAliasNodeFloor = 10000;
constexpr std::size_t kAliasNodesPerEvent = 100;

YamlMark to_mark(const yaml_mark_t& m) {
    return YamlMark{static_cast<std::uint32_t>(m.line + 1),
                    static_cast<std::uint32_t>(m.column + 1)};
}

std::string at(const yaml_mark_t& m) {
    return fmt::format("at line {} column {}", m.line + 1, m.column + 1);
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
        if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
            text.remove_prefix(3);
        yaml_parser_t parser;
        if (!yaml_parser_initialize(&parser)) return fail("failed to initialise the YAML parser");
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
        text_ = text;
        Result<YamlValue> result = loop(parser);
        yaml_parser_delete(&parser);
        return result;
    }

  private:
    struct Frame {
        YamlValue value;  // sequence or mapping under construction
        std::string tag;  // a non-core tag to wrap the finished collection in
        std::string anchor;
        std::optional<YamlValue> key;  // mappings: a key waiting for its value
        yaml_mark_t key_mark{};
        yaml_mark_t start_mark{};
    };

    struct Anchored {
        YamlValue value;
        Extent extent;
    };

    Result<YamlValue> loop(yaml_parser_t& parser) {
        std::optional<YamlValue> root;
        bool document_seen = false;
        for (;;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) return syntax_error(parser, text_);
            ++events_;
            Status st = handle(event, root, document_seen);
            yaml_event_type_t type = event.type;
            yaml_event_delete(&event);
            if (!st) return std::unexpected(st.error());
            if (type == YAML_STREAM_END_EVENT) break;
        }
        return root ? std::move(*root) : YamlValue();
    }

    Status handle(const yaml_event_t& e, std::optional<YamlValue>& root, bool& document_seen) {
        switch (e.type) {
            case YAML_DOCUMENT_START_EVENT:
                if (document_seen) {
                    return failf("more than one document in the YAML text {}", at(e.start_mark));
                }
                document_seen = true;
                anchors_.clear();
                return {};
            case YAML_SCALAR_EVENT: {
                YamlValue v = scalar(e);
                if (e.data.scalar.anchor) {
                    remember(reinterpret_cast<const char*>(e.data.scalar.anchor), v);
                }
                return add(std::move(v), e.start_mark, root);
            }
            case YAML_ALIAS_EVENT: {
                std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
                auto it = anchors_.find(name);
                if (it == anchors_.end())
                    return failf("unknown anchor '{}' {}", name, at(e.start_mark));
                const Extent& x = it->second.extent;
                copied_ += x.nodes;
                if (copied_ > std::max(kAliasNodeFloor, kAliasNodesPerEvent * events_)) {
                    return failf("repetition limit exceeded: aliases expand to too many nodes {}",
                                 at(e.start_mark));
                }
                if (stack_.size() + x.depth > options_.max_depth) {
                    return failf("recursion limit exceeded {}", at(e.start_mark));
                }
                YamlValue copy = it->second.value;
                copy.set_mark(to_mark(e.start_mark));
                return add(std::move(copy), e.start_mark, root);
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                if (stack_.size() >= options_.max_depth) {
                    return failf("recursion limit exceeded {}", at(e.start_mark));
                }
                bool is_map = e.type == YAML_MAPPING_START_EVENT;
                const yaml_char_t* tag =
                    is_map ? e.data.mapping_start.tag : e.data.sequence_start.tag;
                const yaml_char_t* anchor =
                    is_map ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
                Frame f;
                f.value = is_map ? YamlValue::mapping() : YamlValue::sequence();
                f.value.set_mark(to_mark(e.start_mark));
                if (tag) {
                    std::string_view t(reinterpret_cast<const char*>(tag));
                    if (t != "!" &&
                        t != (is_map ? "tag:yaml.org,2002:map" : "tag:yaml.org,2002:seq")) {
                        f.tag = std::string(t);
                    }
                }
                if (anchor) f.anchor = reinterpret_cast<const char*>(anchor);
                f.start_mark = e.start_mark;
                stack_.push_back(std::move(f));
                return {};
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                Frame f = std::move(stack_.back());
                stack_.pop_back();
                YamlValue v = std::move(f.value);
                if (!f.tag.empty()) {
                    YamlMark m = v.mark();
                    v = YamlValue::tagged(std::move(f.tag), std::move(v));
                    v.set_mark(m);
                }
                if (!f.anchor.empty()) remember(f.anchor, v);
                return add(std::move(v), f.start_mark, root);
            }
            default:
                return {};
        }
    }

    void remember(const std::string& name, const YamlValue& v) {
        // A redefined anchor replaces the earlier one from here on.
        anchors_.insert_or_assign(name, Anchored{v, extent_of(v)});
    }

    Status add(YamlValue&& v, const yaml_mark_t& mark, std::optional<YamlValue>& root) {
        if (stack_.empty()) {
            root = std::move(v);
            return {};
        }
        Frame& top = stack_.back();
        if (YamlSequence* seq = top.value.as_sequence_mut()) {
            seq->push_back(std::move(v));
            return {};
        }
        YamlMapping* map = top.value.as_mapping_mut();
        if (!top.key) {
            top.key = std::move(v);
            top.key_mark = mark;
            return {};
        }
        if (!options_.allow_duplicate_keys && map->contains(*top.key)) {
            return failf("duplicate key \"{}\" {}", key_display(*top.key), at(top.key_mark));
        }
        map->push_back(std::move(*top.key), std::move(v));
        top.key.reset();
        return {};
    }

    static YamlValue scalar(const yaml_event_t& e) {
        const auto& s = e.data.scalar;
        std::string text(reinterpret_cast<const char*>(s.value), s.length);
        ScalarStyle style = ScalarStyle::Plain;
        switch (s.style) {
            case YAML_SINGLE_QUOTED_SCALAR_STYLE:
                style = ScalarStyle::SingleQuoted;
                break;
            case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
                style = ScalarStyle::DoubleQuoted;
                break;
            case YAML_LITERAL_SCALAR_STYLE:
                style = ScalarStyle::Literal;
                break;
            case YAML_FOLDED_SCALAR_STYLE:
                style = ScalarStyle::Folded;
                break;
            default:
                break;
        }
        std::string_view tag =
            s.tag ? std::string_view(reinterpret_cast<const char*>(s.tag)) : std::string_view();
        YamlValue v;
        if (tag.empty()) {
            v = style == ScalarStyle::Plain ? detail::resolve_plain_owned(std::move(text))
                                            : YamlValue(std::move(text));
        } else if (tag == "!") {
            v = YamlValue(std::move(text));
            v.set_core_tag(CoreTag::NonSpecific);
        } else if (tag.starts_with(kCorePrefix) &&
                   core_scalar(tag.substr(kCorePrefix.size()), text, v)) {
            // resolved by its explicit core tag
        } else {
            YamlValue inner = style == ScalarStyle::Plain
                                  ? detail::resolve_plain_owned(std::move(text))
                                  : YamlValue(std::move(text));
            inner.set_style(style);
            inner.set_mark(to_mark(e.start_mark));
            v = YamlValue::tagged(std::string(tag), std::move(inner));
            v.set_mark(to_mark(e.start_mark));
            return v;
        }
        v.set_style(style);
        v.set_mark(to_mark(e.start_mark));
        return v;
    }

    // Applies a core scalar tag; false for tags that are not scalar core tags.
    static bool core_scalar(std::string_view name, std::string& text, YamlValue& v) {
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
            v.set_source_text(std::move(text));
        } else {
            v = YamlValue(std::move(text));
        }
        v.set_core_tag(tag);
        return true;
    }

    static std::unexpected<Error> syntax_error(const yaml_parser_t& p, std::string_view text) {
        std::string msg = p.problem ? p.problem : "unknown YAML error";
        if (p.error == YAML_READER_ERROR) {
            // Encoding problems come with a byte offset only.
            yaml_mark_t m{};
            std::size_t end = std::min(p.problem_offset, text.size());
            for (std::size_t i = 0; i < end; ++i) {
                if (text[i] == '\n') {
                    ++m.line;
                    m.column = 0;
                } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                    ++m.column;
                }
            }
            msg += " " + at(m);
        } else {
            msg += " " + at(p.problem_mark);
        }
        if (p.context) msg += fmt::format(", {} {}", p.context, at(p.context_mark));
        return fail(std::move(msg));
    }

    const ParseOptions& options_;
    std::string_view text_;
    std::vector<Frame> stack_;
    std::unordered_map<std::string, Anchored> anchors_;
    std::size_t events_ = 0;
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
