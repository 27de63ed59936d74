#include <array>
#include <string>

#include "base/yaml.hpp"
#include "yaml_scalar.hpp"

namespace base::yaml {

namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";
// Longer keys are written with the explicit "? " indicator, as readers limit implicit keys.
// Escaped, 128 bytes stay well below the 1024 characters readers allow.
constexpr std::size_t kMaxSimpleKey = 128;

// Decodes one UTF-8 code point; invalid bytes come back one at a time as themselves.
char32_t next_cp(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return b;
    }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

bool printable(char32_t c) {
    return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_blank_or_end(std::string_view s, std::size_t i) {
    return i >= s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r';
}

constexpr unsigned char kFirstIndicator = 1;  // cannot start a plain scalar
constexpr unsigned char kFlowIndicator = 2;   // cannot appear in a flow plain scalar

constexpr std::array<unsigned char, 128> make_ascii_table() {
    std::array<unsigned char, 128> t{};
    for (char c : std::string_view("#,[]{}&*!|>'\"%@`"))
        t[static_cast<unsigned char>(c)] |= kFirstIndicator;
    for (char c : std::string_view(",?[]{}")) t[static_cast<unsigned char>(c)] |= kFlowIndicator;
    return t;
}
constexpr std::array<unsigned char, 128> kAscii = make_ascii_table();

// Which scalar styles can carry the text so that it reads back unchanged.
struct Analysis {
    bool has_newline = false;
    bool flow_plain = true;
    bool block_plain = true;
    bool single_quoted = true;
    bool literal = true;
};

Analysis analyze(std::string_view s) {
    Analysis a;
    if (s.empty()) {
        a.flow_plain = a.block_plain = a.literal = false;
        return a;
    }
    bool flow_ind = false, block_ind = false, special = false, tab = false;
    bool leading_space = false, leading_break = false, trailing_space = false,
         trailing_break = false;
    bool break_space = false, space_break = false, prev_space = false, prev_break = false;
    if (s.starts_with("---") || s.starts_with("...")) flow_ind = block_ind = true;
    bool preceded_by_ws = true;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t c = next_cp(s, i);
        const bool first = start == 0;
        const bool last = i >= s.size();
        const bool followed_by_ws = is_blank_or_end(s, i);
        if (first) {
            if (c < 0x80 && (kAscii[c] & kFirstIndicator)) flow_ind = block_ind = true;
            if (c == '?' || c == ':') {
                flow_ind = true;
                if (followed_by_ws) block_ind = true;
            }
            if (c == '-' && followed_by_ws) flow_ind = block_ind = true;
        } else {
            if (c < 0x80 && (kAscii[c] & kFlowIndicator)) flow_ind = true;
            if (c == ':') {
                flow_ind = true;
                if (followed_by_ws) block_ind = true;
            }
            if (c == '#' && preceded_by_ws) flow_ind = block_ind = true;
        }
        // Only '\n' survives a round trip through line folding; other breaks get escaped.
        if (c == '\t') {
            tab = true;
        } else if (!printable(c) || c == 0x85 || c == 0x2028 || c == 0x2029 || c == '\r') {
            special = true;
        }
        if (c == '\n') a.has_newline = true;
        if (c == ' ') {
            if (first) leading_space = true;
            if (last) trailing_space = true;
            if (prev_break) break_space = true;
            prev_space = true;
            prev_break = false;
        } else if (c == '\n') {
            if (first) leading_break = true;
            if (last) trailing_break = true;
            if (prev_space) space_break = true;
            prev_break = true;
            prev_space = false;
        } else {
            prev_space = prev_break = false;
        }
        preceded_by_ws = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }
    if (leading_space || leading_break || trailing_space || trailing_break)
        a.flow_plain = a.block_plain = false;
    if (trailing_space) a.literal = false;
    if (break_space) a.flow_plain = a.block_plain = a.single_quoted = false;
    if (space_break || special) a.flow_plain = a.block_plain = a.single_quoted = a.literal = false;
    // Tabs read back fine inside block content (scripts, PAC files), not elsewhere.
    if (tab) a.flow_plain = a.block_plain = a.single_quoted = false;
    if (a.has_newline) a.flow_plain = a.block_plain = a.single_quoted = false;
    if (flow_ind) a.flow_plain = false;
    if (block_ind) a.block_plain = false;
    return a;
}

// Texts that a plain scalar would turn into something other than this string.
bool needs_quotes_to_stay_string(std::string_view s) {
    if (!detail::may_be_typed(s)) return false;
    if (digits_with_leading_zero(s)) return true;
    return !resolve_plain(s).is_string();
}

void write_single(std::string_view s, std::string& out) {
    out += '\'';
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
}

void write_double(std::string_view s, std::string& out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t c = next_cp(s, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            continue;
        }
        if (printable(c) && c != '\n' && c != 0x85 && c != 0x2028 && c != 0x2029) {
            out.append(s, start, i - start);
            continue;
        }
        out += '\\';
        switch (c) {
            case 0x00:
                out += '0';
                continue;
            case 0x07:
                out += 'a';
                continue;
            case 0x08:
                out += 'b';
                continue;
            case 0x09:
                out += 't';
                continue;
            case 0x0A:
                out += 'n';
                continue;
            case 0x0B:
                out += 'v';
                continue;
            case 0x0C:
                out += 'f';
                continue;
            case 0x0D:
                out += 'r';
                continue;
            case 0x1B:
                out += 'e';
                continue;
            case 0x85:
                out += 'N';
                continue;
            case 0x2028:
                out += 'L';
                continue;
            case 0x2029:
                out += 'P';
                continue;
            default:
                break;
        }
        int digits = c <= 0xFF ? 2 : c <= 0xFFFF ? 4 : 8;
        out += digits == 2 ? 'x' : digits == 4 ? 'u' : 'U';
        for (int k = digits - 1; k >= 0; --k) out += hex[(c >> (4 * k)) & 0xF];
    }
    out += '"';
}

// A literal block scalar whose content lines sit at `indent` spaces.
void write_literal(std::string_view s, int indent, std::string& out) {
    out += '|';
    // Readers guess the indentation from the first line, which must then start with text.
    if (s.front() == ' ' || s.front() == '\n' || s.front() == '\t') out += '2';
    if (s.back() != '\n') {
        out += '-';
    } else if (s.size() == 1 || s[s.size() - 2] == '\n') {
        out += '+';
    }
    out += '\n';
    bool line_start = true;
    for (char c : s) {
        if (line_start && c != '\n') out.append(static_cast<std::size_t>(indent), ' ');
        out += c;
        line_start = c == '\n';
    }
    if (s.back() != '\n') out += '\n';
}

std::string tag_text(const std::string& tag) {
    if (tag.starts_with(kCorePrefix)) return "!!" + tag.substr(kCorePrefix.size());
    bool shorthand = tag.size() > 1 && tag[0] == '!';
    for (std::size_t i = 1; shorthand && i < tag.size(); ++i) {
        auto c = static_cast<unsigned char>(tag[i]);
        shorthand = c > 0x20 && c < 0x7F &&
                    std::string_view(",[]{}!").find(static_cast<char>(c)) == std::string_view::npos;
    }
    return shorthand ? tag : "!<" + tag + ">";
}

bool is_empty_collection(const YamlValue& v) {
    if (const YamlSequence* s = v.as_sequence()) return s->empty();
    if (const YamlMapping* m = v.as_mapping()) return m->empty();
    return false;
}

class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    void document(const YamlValue& v) {
        const YamlValue& t = inner(v);
        if (v.is_tagged()) {
            out_ += tag_text(v.as_tagged()->tag);
            if (block_collection(t)) {
                out_ += '\n';
            } else {
                out_ += ' ';
            }
        }
        if (const YamlMapping* m = t.as_mapping(); m && !m->empty()) {
            mapping(*m, 0, false);
        } else if (const YamlSequence* s = t.as_sequence(); s && !s->empty()) {
            sequence(*s, 0, false);
        } else {
            scalar_line(t, 2);
        }
    }

    void document(const YamlMapping& m) { mapping(m, 0, false); }

  private:
    // One tag level is written; a tag on a tagged value has no YAML form and is dropped.
    static const YamlValue& inner(const YamlValue& v) {
        return v.is_tagged() ? v.as_tagged()->value.untagged() : v;
    }

    static bool block_collection(const YamlValue& t) {
        return (t.is_mapping() || t.is_sequence()) && !is_empty_collection(t);
    }

    void indent(int n) { out_.append(static_cast<std::size_t>(n), ' '); }

    // Scalars and empty collections, completing the current line. Literal block content
    // goes at `content_indent`.
    void scalar_line(const YamlValue& t, int content_indent) {
        if (auto s = t.as_str(); s && s->find('\n') != std::string_view::npos) {
            Analysis a = analyze(*s);
            if (a.literal) {
                write_literal(*s, content_indent, out_);
                return;
            }
            write_double(*s, out_);
        } else {
            scalar(t, false, out_);
        }
        out_ += '\n';
    }

    static void string_scalar(std::string_view s, bool flow, std::string& out) {
        Analysis a = analyze(s);
        if (!needs_quotes_to_stay_string(s) && (flow ? a.flow_plain : a.block_plain)) {
            out += s;
        } else if (a.single_quoted) {
            write_single(s, out);
        } else {
            write_double(s, out);
        }
    }

    static void scalar(const YamlValue& t, bool flow, std::string& out) {
        switch (t.kind()) {
            case YamlKind::Null:
                out += "null";
                return;
            case YamlKind::Bool:
                out += *t.as_bool() ? "true" : "false";
                return;
            case YamlKind::Number:
                if (t.number_kind() == NumberKind::Unsigned) {
                    out += std::to_string(*t.as_u64());
                } else if (t.number_kind() == NumberKind::Signed) {
                    out += std::to_string(*t.as_i64());
                } else {
                    format_float(*t.as_f64(), out);
                }
                return;
            case YamlKind::String:
                string_scalar(*t.as_str(), flow, out);
                return;
            default:
                flow_node(t, out);
                return;
        }
    }

    // The whole value on one line, in flow style.
    static void flow_node(const YamlValue& v, std::string& out) {
        const YamlValue& t = inner(v);
        if (v.is_tagged()) {
            out += tag_text(v.as_tagged()->tag);
            out += ' ';
        }
        if (const YamlSequence* s = t.as_sequence()) {
            out += '[';
            for (std::size_t i = 0; i < s->size(); ++i) {
                if (i) out += ", ";
                flow_node((*s)[i], out);
            }
            out += ']';
        } else if (const YamlMapping* m = t.as_mapping()) {
            out += '{';
            bool first = true;
            for (const auto& [k, val] : *m) {
                if (!first) out += ", ";
                first = false;
                if (!simple_key(k)) out += "? ";
                flow_node(k, out);
                out += ": ";
                flow_node(val, out);
            }
            out += '}';
        } else {
            scalar(t, true, out);
        }
    }

    static bool simple_key(const YamlValue& k) {
        const YamlValue& t = inner(k);
        if (auto s = t.as_str())
            return s->size() <= kMaxSimpleKey && s->find('\n') == std::string_view::npos;
        return t.is_scalar() || is_empty_collection(t);
    }

    void mapping(const YamlMapping& m, int n, bool first_inline) {
        bool first = true;
        for (const auto& [k, v] : m) {
            if (!(first && first_inline)) indent(n);
            first = false;
            if (!simple_key(k)) {
                // Explicit key form; both sides in flow style keep it on two lines.
                out_ += "? ";
                flow_node(k, out_);
                out_ += '\n';
                indent(n);
                out_ += ": ";
                flow_node(v, out_);
                out_ += '\n';
                continue;
            }
            if (k.is_tagged()) {
                out_ += tag_text(k.as_tagged()->tag);
                out_ += ' ';
            }
            scalar(inner(k), false, out_);
            out_ += ':';
            value_after_key(v, n);
        }
    }

    void value_after_key(const YamlValue& v, int n) {
        const YamlValue& t = inner(v);
        if (v.is_tagged()) {
            out_ += ' ';
            out_ += tag_text(v.as_tagged()->tag);
        }
        if (const YamlMapping* m = t.as_mapping(); m && !m->empty()) {
            out_ += '\n';
            mapping(*m, n + 2, false);
        } else if (const YamlSequence* s = t.as_sequence(); s && !s->empty()) {
            out_ += '\n';
            sequence(*s, n, false);
        } else {
            out_ += ' ';
            scalar_line(t, n + 2);
        }
    }

    void sequence(const YamlSequence& s, int n, bool first_inline) {
        bool first = true;
        for (const YamlValue& item : s) {
            if (!(first && first_inline)) indent(n);
            first = false;
            out_ += "- ";
            const YamlValue& t = inner(item);
            if (item.is_tagged()) {
                out_ += tag_text(item.as_tagged()->tag);
                if (block_collection(t)) {
                    out_ += '\n';
                    if (t.is_mapping()) {
                        mapping(*t.as_mapping(), n + 2, false);
                    } else {
                        sequence(*t.as_sequence(), n + 2, false);
                    }
                    continue;
                }
                out_ += ' ';
            }
            if (const YamlMapping* m = t.as_mapping(); m && !m->empty()) {
                mapping(*m, n + 2, true);
            } else if (const YamlSequence* sub = t.as_sequence(); sub && !sub->empty()) {
                sequence(*sub, n + 2, true);
            } else {
                scalar_line(t, n + 2);
            }
        }
    }

    std::string& out_;

    friend std::string detail::flow_text(const YamlValue& value);
};

}  // namespace

std::string detail::flow_text(const YamlValue& value) {
    std::string out;
    Writer::flow_node(value, out);
    return out;
}

std::string to_string(const YamlValue& value) {
    std::string out;
    Writer(out).document(value);
    return out;
}

std::string to_string(const YamlMapping& mapping) {
    if (mapping.empty()) return to_string(YamlValue::mapping());
    std::string out;
    Writer(out).document(mapping);
    return out;
}

}  // namespace base::yaml
