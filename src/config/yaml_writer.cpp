#include "config/yaml_writer.hpp"

#include <fmt/format.h>

#include "config/yaml_reader.hpp"

namespace config::yaml {

namespace {

bool has_line_separator(std::string_view t) {
    // NEL, LS and PS are line breaks to a YAML reader.
    return t.find("\xc2\x85") != std::string_view::npos ||
           t.find("\xe2\x80\xa8") != std::string_view::npos ||
           t.find("\xe2\x80\xa9") != std::string_view::npos || t.find("\xef\xbb\xbf") != std::string_view::npos;
}

bool has_control(std::string_view t, bool allow_newline) {
    for (unsigned char c : t) {
        if (c == '\n' && allow_newline) continue;
        if (c < 0x20 || c == 0x7f) return true;
    }
    return has_line_separator(t);
}

bool looks_typed(std::string_view t) {
    if (resolve_plain(t) != PlainKind::String) return true;
    // YAML 1.1 words and number forms other readers still take for flags or numbers.
    static constexpr std::string_view words[] = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no",
                                                 "No", "NO", "on", "On", "ON", "off", "Off", "OFF"};
    for (auto w : words)
        if (t == w) return true;
    if (t.size() > 1 && t[0] == '0' && std::isdigit(static_cast<unsigned char>(t[1]))) return true;
    if (t.size() > 2 && t[0] == '0' && t[1] == 'b') return true;
    std::string_view u = t;
    if (!u.empty() && (u[0] == '+' || u[0] == '-')) u.remove_prefix(1);
    if (!u.empty() && (std::isdigit(static_cast<unsigned char>(u[0])) || u[0] == '.')) return true;
    return false;
}

bool plain_allowed(std::string_view t) {
    if (t.empty() || has_control(t, false)) return false;
    if (t.front() == ' ' || t.back() == ' ' || t.front() == '\t' || t.back() == '\t') return false;
    static constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
    if (indicators.find(t.front()) != std::string_view::npos) return false;
    if (t.find(": ") != std::string_view::npos || t.find(" #") != std::string_view::npos) return false;
    if (t.back() == ':') return false;
    // Flow indicators would end the scalar inside flow collections; keep keys safe too.
    if (t.find_first_of(",[]{}") != std::string_view::npos) return false;
    return !looks_typed(t);
}

std::string double_quoted(std::string_view t) {
    std::string out = "\"";
    for (std::size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02X}", c);
        } else if (c == 0xc2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85) {
            out += "\\N";
            ++i;
        } else if (c == 0xe2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(t[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(t[i + 2]) == 0xa9)) {
            out += static_cast<unsigned char>(t[i + 2]) == 0xa8 ? "\\L" : "\\P";
            i += 2;
        } else if (c == 0xef && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xbb &&
                   static_cast<unsigned char>(t[i + 2]) == 0xbf) {
            out += "\\uFEFF";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A literal block carries the text exactly when no line starts with a blank (the
// indentation would be misread), no line is blanks only, and there are no other
// control characters.
bool literal_allowed(std::string_view t) {
    if (t.find('\n') == std::string_view::npos || has_control(t, true)) return false;
    bool any_content = false;
    std::size_t start = 0;
    while (start <= t.size()) {
        auto end = t.find('\n', start);
        if (end == std::string_view::npos) end = t.size();
        auto line = t.substr(start, end - start);
        if (!line.empty()) {
            if (line.front() == ' ' || line.front() == '\t') return false;
            if (line.find_first_not_of(" \t") == std::string_view::npos) return false;
            any_content = true;
        }
        start = end + 1;
    }
    return any_content;
}

void indent(std::string& out, int n) { out.append(static_cast<std::size_t>(n), ' '); }

void literal(std::string& out, std::string_view t, int ind) {
    std::size_t trailing = 0;
    while (trailing < t.size() && t[t.size() - 1 - trailing] == '\n') ++trailing;
    out += trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n";
    std::string_view body = t.substr(0, t.size() - (trailing > 0 ? 1 : 0));
    std::size_t start = 0;
    for (;;) {
        auto end = body.find('\n', start);
        auto line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty()) indent(out, ind);
        out += line;
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

void value(std::string& out, const Node& n, int ind);

void mapping_entries(std::string& out, const Node& n, int ind, bool first_inline) {
    bool first = true;
    for (const auto& [k, v] : n.entries) {
        if (!(first && first_inline)) indent(out, ind);
        first = false;
        out += k.find('\n') != std::string::npos ? double_quoted(k) : inline_scalar(k);
        out += ':';
        value(out, v, ind);
    }
}

void sequence_items(std::string& out, const Node& n, int ind) {
    for (const auto& item : n.items) {
        indent(out, ind);
        out += '-';
        if (item.kind == Node::Kind::Mapping && !item.entries.empty()) {
            out += ' ';
            mapping_entries(out, item, ind + 2, true);
        } else {
            value(out, item, ind);
        }
    }
}

// Writes what follows "key:" or "-": the value, then the line end.
void value(std::string& out, const Node& n, int ind) {
    switch (n.kind) {
        case Node::Kind::Raw: out += ' ' + n.value + '\n'; return;
        case Node::Kind::Text:
            if (literal_allowed(n.value)) {
                out += ' ';
                literal(out, n.value, ind + 2);
            } else {
                out += ' ' + inline_scalar(n.value) + '\n';
            }
            return;
        case Node::Kind::Sequence:
            if (n.items.empty()) {
                out += " []\n";
                return;
            }
            out += '\n';
            sequence_items(out, n, ind + 2);
            return;
        case Node::Kind::Mapping:
            if (n.entries.empty()) {
                out += " {}\n";
                return;
            }
            out += '\n';
            mapping_entries(out, n, ind + 2, false);
            return;
    }
}

}  // namespace

std::string inline_scalar(std::string_view t) {
    if (plain_allowed(t)) return std::string(t);
    if (has_control(t, false)) return double_quoted(t);
    std::string out = "'";
    for (char c : t) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string emit(const Node& root) {
    std::string out;
    switch (root.kind) {
        case Node::Kind::Mapping:
            if (root.entries.empty()) return "{}\n";
            mapping_entries(out, root, 0, false);
            return out;
        case Node::Kind::Sequence:
            if (root.items.empty()) return "[]\n";
            sequence_items(out, root, 0);
            return out;
        default:
            value(out, root, -2);
            return out.substr(1);
    }
}

}  // namespace config::yaml
