#include "config/yaml_reader.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/yaml_events.hpp"
#include "base/yaml_scalar.hpp"

namespace config::yaml {

namespace {

using base::ScalarStyle;

bool is_null_word(std::string_view t) {
    return !t.empty() && base::yaml::is_null_text(t);
}

EventKind kind_of(base::yaml::EventKind k) {
    switch (k) {
        case base::yaml::EventKind::Scalar:
            return EventKind::Scalar;
        case base::yaml::EventKind::SequenceStart:
            return EventKind::SequenceStart;
        case base::yaml::EventKind::SequenceEnd:
            return EventKind::SequenceEnd;
        case base::yaml::EventKind::MappingStart:
            return EventKind::MappingStart;
        case base::yaml::EventKind::MappingEnd:
            return EventKind::MappingEnd;
        case base::yaml::EventKind::Alias:
            return EventKind::Alias;
    }
    return EventKind::NoNode;
}

}  // namespace

base::Result<Document> parse_document(std::string_view text) {
    base::yaml::EventReader events(text);
    Document doc;
    std::map<std::string, std::size_t, std::less<>> anchors;
    for (;;) {
        auto next = events.next();
        if (!next) return std::unexpected(next.error());
        if (!*next) break;
        const base::yaml::Event& in = **next;
        Event e;
        e.kind = kind_of(in.kind);
        e.line = in.mark.line;
        e.column = in.mark.column;
        if (in.kind == base::yaml::EventKind::Alias) {
            auto it = anchors.find(in.text);
            if (it == anchors.end())
                return base::failf("unknown anchor '{}' at line {} column {}", in.text, e.line,
                                   e.column);
            e.target = it->second;
        } else {
            e.text = in.text;
            e.tag = in.tag;
            if (in.kind == base::yaml::EventKind::Scalar) e.style = in.style;
        }
        if (!in.anchor.empty()) anchors[std::string(in.anchor)] = doc.events.size();
        doc.events.push_back(std::move(e));
    }
    if (!events.saw_document()) doc.events.push_back(Event{});
    return doc;
}

void Reader::skip_node() {
    auto k = peek().kind;
    ++pos_;
    if (k != EventKind::SequenceStart && k != EventKind::MappingStart) return;
    std::size_t depth = 1;
    while (depth > 0 && !at_end()) {
        auto e = peek().kind;
        if (e == EventKind::SequenceStart || e == EventKind::MappingStart) ++depth;
        if (e == EventKind::SequenceEnd || e == EventKind::MappingEnd) --depth;
        ++pos_;
    }
}

base::Status Reader::take_unit(const Event& at) {
    if (budget_ <= 0) return std::unexpected(error_at(at, "recursion limit exceeded"));
    --budget_;
    return {};
}

bool Reader::at_empty_plain() const {
    const Event& e = peek();
    return e.kind == EventKind::NoNode ||
           (e.kind == EventKind::Scalar && e.style == ScalarStyle::Plain && e.tag.empty() &&
            e.text.empty());
}

base::Result<bool> Reader::take_null_form() {
    const Event& e = peek();
    if (e.kind != EventKind::Scalar || e.style != ScalarStyle::Plain) {
        if (e.kind == EventKind::NoNode) {
            ++pos_;
            return true;
        }
        return false;
    }
    if (e.tag.empty()) {
        if (e.text.empty() || is_null_word(e.text)) {
            ++pos_;
            return true;
        }
        return false;
    }
    if (e.tag == kTagNull) {
        if (!is_null_word(e.text)) return std::unexpected(invalid_value(e, "null"));
        ++pos_;
        return true;
    }
    return false;
}

std::string Reader::describe(const Event& e) const {
    switch (e.kind) {
        case EventKind::SequenceStart:
            return "sequence";
        case EventKind::MappingStart:
            return "map";
        case EventKind::NoNode:
            return "unit value";
        case EventKind::Scalar:
            break;
        default:
            return "unexpected event";
    }
    if (e.style == ScalarStyle::Plain && e.tag.empty()) {
        const base::YamlValue v = base::yaml::resolve_plain(e.text);
        switch (v.kind()) {
            case base::YamlKind::Null:
                return "unit value";
            case base::YamlKind::Bool:
                return fmt::format("boolean `{}`", e.text);
            case base::YamlKind::Number:
                if (v.is_f64()) return fmt::format("floating point `{}`", e.text);
                return fmt::format("integer `{}`", e.text);
            default:
                break;
        }
    }
    return fmt::format("string \"{}\"", e.text);
}

base::Error Reader::error_at(const Event& at, std::string_view message) const {
    std::string path;
    for (const auto& step : path_) {
        if (!path.empty() && step[0] != '[') path += '.';
        path += step;
    }
    if (path.empty())
        return base::Error(fmt::format("{} at line {} column {}", message, at.line, at.column));
    return base::Error(
        fmt::format("{}: {} at line {} column {}", path, message, at.line, at.column));
}

base::Error Reader::invalid_type(const Event& at, std::string_view expected) const {
    return error_at(at, fmt::format("invalid type: {}, expected {}", describe(at), expected));
}

base::Error Reader::invalid_value(const Event& at, std::string_view expected) const {
    return error_at(at, fmt::format("invalid value: {}, expected {}", describe(at), expected));
}

base::Result<std::string> Reader::text() {
    return node([&]() -> base::Result<std::string> {
        const Event& e = peek();
        if (e.kind != EventKind::Scalar) return std::unexpected(invalid_type(e, "a string"));
        ++pos_;
        return e.text;
    });
}

base::Result<bool> Reader::boolean() {
    return node([&]() -> base::Result<bool> {
        const Event& e = peek();
        bool readable = e.kind == EventKind::Scalar &&
                        ((e.style == ScalarStyle::Plain && (e.tag.empty() || e.tag == kTagBool)) ||
                         (e.style == ScalarStyle::Literal && e.tag == kTagBool));
        if (readable) {
            if (auto b = base::yaml::parse_bool_text(e.text)) return ++pos_, *b;
        }
        return std::unexpected(invalid_type(e, "a boolean"));
    });
}

namespace {
bool number_style(const Event& e) {
    return e.kind == EventKind::Scalar &&
           ((e.style == ScalarStyle::Plain && (e.tag.empty() || e.tag == kTagInt)) ||
            (e.style == ScalarStyle::Literal && e.tag == kTagInt));
}
}  // namespace

base::Result<std::int64_t> Reader::integer_signed(std::string_view name, std::int64_t min,
                                                  std::int64_t max) {
    return node([&]() -> base::Result<std::int64_t> {
        const Event& e = peek();
        std::optional<base::yaml::ParsedInt> n;
        if (number_style(e)) n = base::yaml::parse_int_text(e.text);
        constexpr auto kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
        if (!n || (!n->negative && n->magnitude > kMaxPositive))
            return std::unexpected(invalid_type(e, name));
        const auto v = static_cast<std::int64_t>(n->negative ? 0 - n->magnitude : n->magnitude);
        if (v < min || v > max) return std::unexpected(invalid_value(e, name));
        ++pos_;
        return v;
    });
}

base::Result<std::uint64_t> Reader::integer_unsigned(std::string_view name, std::uint64_t max) {
    return node([&]() -> base::Result<std::uint64_t> {
        const Event& e = peek();
        // No sign but "+": "-0" is no unsigned number either.
        std::optional<base::yaml::ParsedInt> n;
        if (number_style(e) && !e.text.starts_with('-')) n = base::yaml::parse_int_text(e.text);
        if (!n) return std::unexpected(invalid_type(e, name));
        const std::uint64_t v = n->magnitude;
        if (v > max) return std::unexpected(invalid_value(e, name));
        ++pos_;
        return v;
    });
}

base::Result<std::vector<std::string>> Reader::text_list() {
    return node([&]() -> base::Result<std::vector<std::string>> {
        const Event& e = peek();
        if (at_empty_plain()) {
            ++pos_;
            return std::vector<std::string>{};
        }
        if (e.kind != EventKind::SequenceStart)
            return std::unexpected(invalid_type(e, "a sequence"));
        if (auto u = take_unit(e); !u) return std::unexpected(u.error());
        ++pos_;
        std::vector<std::string> out;
        while (peek().kind != EventKind::SequenceEnd) {
            push_index(out.size());
            auto t = text();
            pop_path();
            if (!t) {
                give_unit();
                return std::unexpected(t.error());
            }
            out.push_back(std::move(*t));
        }
        ++pos_;
        give_unit();
        return out;
    });
}

base::Result<std::string> Reader::key_text() {
    return node([&]() -> base::Result<std::string> {
        const Event& e = peek();
        if (e.kind != EventKind::Scalar)
            return std::unexpected(invalid_type(e, "field identifier"));
        ++pos_;
        return e.text;
    });
}

base::Status Reader::record(std::string_view, std::span<const std::string_view> keys,
                            const std::function<base::Status(std::size_t)>& field,
                            std::vector<bool>* seen_out) {
    const Event& start = peek();
    if (auto u = take_unit(start); !u) return u;
    ++pos_;
    std::vector<bool> seen(keys.size(), false);
    auto fail = [&](base::Error err) -> base::Status {
        give_unit();
        return std::unexpected(std::move(err));
    };
    while (peek().kind != EventKind::MappingEnd) {
        auto key = key_text();
        if (!key) return fail(key.error());
        auto it = std::find(keys.begin(), keys.end(), *key);
        if (it == keys.end()) {
            skip_node();
            continue;
        }
        auto idx = static_cast<std::size_t>(it - keys.begin());
        if (seen[idx]) return fail(error_at(start, fmt::format("duplicate field `{}`", *key)));
        seen[idx] = true;
        push_path(*key);
        auto st = field(idx);
        pop_path();
        if (!st) return fail(st.error());
    }
    ++pos_;
    give_unit();
    if (seen_out) *seen_out = std::move(seen);
    return {};
}

}  // namespace config::yaml
