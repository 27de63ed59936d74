#include "config/yaml_reader.hpp"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

namespace config::yaml {

namespace {

struct ParserFree {
    void operator()(yaml_parser_t* p) const {
        yaml_parser_delete(p);
        delete p;
    }
};

Style style_of(yaml_scalar_style_t s) {
    switch (s) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
        case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
        case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
        default: return Style::Plain;
    }
}

std::string cstr(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

bool is_null_word(std::string_view t) { return t == "~" || t == "null" || t == "Null" || t == "NULL"; }

// Parsed number forms: optional sign, then decimal without leading zero, 0x, 0o or 0b.
struct Number {
    bool negative = false;
    unsigned __int128 magnitude = 0;
    bool overflow = false;
};

std::optional<Number> parse_number(std::string_view t, bool allow_minus) {
    Number n;
    if (!t.empty() && (t[0] == '+' || (allow_minus && t[0] == '-'))) {
        n.negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    unsigned base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
        base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
        t.remove_prefix(2);
    } else if (t.size() > 1 && t[0] == '0') {
        return std::nullopt;
    }
    for (char c : t) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (d >= base) return std::nullopt;
        n.magnitude = n.magnitude * base + d;
        if (n.magnitude > (static_cast<unsigned __int128>(1) << 64)) n.overflow = true;
    }
    return n;
}

bool matches_float(std::string_view t) {
    if (t == ".nan" || t == ".NaN" || t == ".NAN") return true;
    std::string_view u = t;
    if (!u.empty() && (u[0] == '+' || u[0] == '-')) u.remove_prefix(1);
    if (u == ".inf" || u == ".Inf" || u == ".INF") return true;
    std::size_t i = 0, digits = 0;
    while (i < u.size() && std::isdigit(static_cast<unsigned char>(u[i]))) ++i, ++digits;
    if (i < u.size() && u[i] == '.') {
        ++i;
        while (i < u.size() && std::isdigit(static_cast<unsigned char>(u[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
        ++i;
        if (i < u.size() && (u[i] == '+' || u[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < u.size() && std::isdigit(static_cast<unsigned char>(u[i]))) ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == u.size();
}

}  // namespace

PlainKind resolve_plain(std::string_view t) {
    if (t.empty() || is_null_word(t)) return PlainKind::Null;
    if (t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE")
        return PlainKind::Bool;
    std::string_view u = t;
    if (!u.empty() && (u[0] == '+' || u[0] == '-')) u.remove_prefix(1);
    bool is_int = !u.empty() && std::all_of(u.begin(), u.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
    if (!is_int && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o')) {
        auto n = parse_number(t, false);
        is_int = n.has_value();
    }
    if (is_int) return PlainKind::Int;
    if (matches_float(t)) return PlainKind::Float;
    return PlainKind::String;
}

base::Result<Document> parse_document(std::string_view text) {
    std::unique_ptr<yaml_parser_t, ParserFree> parser(new yaml_parser_t);
    if (!yaml_parser_initialize(parser.get())) return base::fail("failed to initialise the YAML parser");
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    Document doc;
    std::map<std::string, std::size_t> anchors;
    int documents = 0;
    for (;;) {
        yaml_event_t ev;
        if (!yaml_parser_parse(parser.get(), &ev)) {
            auto& p = *parser;
            return base::failf("{} at line {} column {}", p.problem ? p.problem : "invalid YAML",
                               p.problem_mark.line + 1, p.problem_mark.column + 1);
        }
        std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> guard(&ev, yaml_event_delete);
        Event e;
        e.line = ev.start_mark.line + 1;
        e.column = ev.start_mark.column + 1;
        std::string anchor;
        switch (ev.type) {
            case YAML_STREAM_END_EVENT:
                if (documents == 0) doc.events.push_back(Event{});
                return doc;
            case YAML_DOCUMENT_START_EVENT:
                if (++documents > 1)
                    return base::failf(
                        "deserializing from YAML containing more than one document is not "
                        "supported at line {} column {}",
                        e.line, e.column);
                continue;
            case YAML_SCALAR_EVENT:
                e.kind = EventKind::Scalar;
                e.text.assign(reinterpret_cast<const char*>(ev.data.scalar.value),
                              ev.data.scalar.length);
                e.tag = cstr(ev.data.scalar.tag);
                e.style = style_of(ev.data.scalar.style);
                anchor = cstr(ev.data.scalar.anchor);
                break;
            case YAML_SEQUENCE_START_EVENT:
                e.kind = EventKind::SequenceStart;
                e.tag = cstr(ev.data.sequence_start.tag);
                anchor = cstr(ev.data.sequence_start.anchor);
                break;
            case YAML_MAPPING_START_EVENT:
                e.kind = EventKind::MappingStart;
                e.tag = cstr(ev.data.mapping_start.tag);
                anchor = cstr(ev.data.mapping_start.anchor);
                break;
            case YAML_SEQUENCE_END_EVENT: e.kind = EventKind::SequenceEnd; break;
            case YAML_MAPPING_END_EVENT: e.kind = EventKind::MappingEnd; break;
            case YAML_ALIAS_EVENT: {
                e.kind = EventKind::Alias;
                auto it = anchors.find(cstr(ev.data.alias.anchor));
                if (it == anchors.end())
                    return base::failf("unknown anchor at line {} column {}", e.line, e.column);
                e.target = it->second;
                break;
            }
            default: continue;  // stream start, document end
        }
        if (!anchor.empty()) anchors[anchor] = doc.events.size();
        doc.events.push_back(std::move(e));
    }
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
           (e.kind == EventKind::Scalar && e.style == Style::Plain && e.tag.empty() && e.text.empty());
}

base::Result<bool> Reader::take_null_form() {
    const Event& e = peek();
    if (e.kind != EventKind::Scalar || e.style != Style::Plain) {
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
        case EventKind::SequenceStart: return "sequence";
        case EventKind::MappingStart: return "map";
        case EventKind::NoNode: return "unit value";
        case EventKind::Scalar: break;
        default: return "unexpected event";
    }
    if (e.style == Style::Plain && e.tag.empty()) {
        switch (resolve_plain(e.text)) {
            case PlainKind::Null: return "unit value";
            case PlainKind::Bool: return fmt::format("boolean `{}`", e.text);
            case PlainKind::Int: return fmt::format("integer `{}`", e.text);
            case PlainKind::Float: return fmt::format("floating point `{}`", e.text);
            case PlainKind::String: break;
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
    if (path.empty()) return base::Error(fmt::format("{} at line {} column {}", message, at.line, at.column));
    return base::Error(fmt::format("{}: {} at line {} column {}", path, message, at.line, at.column));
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
                        ((e.style == Style::Plain && (e.tag.empty() || e.tag == kTagBool)) ||
                         (e.style == Style::Literal && e.tag == kTagBool));
        if (readable) {
            const auto& t = e.text;
            if (t == "true" || t == "True" || t == "TRUE") return ++pos_, true;
            if (t == "false" || t == "False" || t == "FALSE") return ++pos_, false;
        }
        return std::unexpected(invalid_type(e, "a boolean"));
    });
}

namespace {
bool number_style(const Event& e) {
    return e.kind == EventKind::Scalar &&
           ((e.style == Style::Plain && (e.tag.empty() || e.tag == kTagInt)) ||
            (e.style == Style::Literal && e.tag == kTagInt));
}
}  // namespace

base::Result<std::int64_t> Reader::integer_signed(std::string_view name, std::int64_t min,
                                                  std::int64_t max) {
    return node([&]() -> base::Result<std::int64_t> {
        const Event& e = peek();
        std::optional<Number> n;
        if (number_style(e)) n = parse_number(e.text, true);
        constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 63;
        if (!n || n->overflow || n->magnitude > (n->negative ? kLimit : kLimit - 1))
            return std::unexpected(invalid_type(e, name));
        std::int64_t v = n->negative ? static_cast<std::int64_t>(-static_cast<__int128>(n->magnitude))
                                     : static_cast<std::int64_t>(n->magnitude);
        if (v < min || v > max) return std::unexpected(invalid_value(e, name));
        ++pos_;
        return v;
    });
}

base::Result<std::uint64_t> Reader::integer_unsigned(std::string_view name, std::uint64_t max) {
    return node([&]() -> base::Result<std::uint64_t> {
        const Event& e = peek();
        std::optional<Number> n;
        if (number_style(e)) n = parse_number(e.text, false);
        if (!n || n->overflow || n->magnitude > UINT64_MAX)
            return std::unexpected(invalid_type(e, name));
        auto v = static_cast<std::uint64_t>(n->magnitude);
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
        if (e.kind != EventKind::SequenceStart) return std::unexpected(invalid_type(e, "a sequence"));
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
        if (e.kind != EventKind::Scalar) return std::unexpected(invalid_type(e, "field identifier"));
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
