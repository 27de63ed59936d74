#include "utils/yaml_emitter.hpp"

namespace utils::yaml_emitter {

namespace {

void write_item_value(std::string_view v, std::string& out) {
    if (v.empty() || v.front() == '"' || v.front() == '\'') {
        out += v;
        return;
    }
    if (v.find('*') == std::string_view::npos && v.front() != '.' && v.front() != '+') {
        out += v;
        return;
    }
    out += '\'';
    for (char c : v) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
}

}  // namespace

std::string emit(std::string_view yaml) {
    std::string out;
    out.reserve(yaml.size());
    bool mode = false;
    std::size_t key_indent = 0;
    std::size_t pos = 0;
    while (pos < yaml.size()) {
        std::size_t nl = yaml.find('\n', pos);
        std::string_view line;
        if (nl == std::string_view::npos) {
            line = yaml.substr(pos);
            pos = yaml.size();
        } else {
            line = yaml.substr(pos, nl - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = nl + 1;
        }
        std::size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ') ++indent;
        std::string_view rest = line.substr(indent);
        const bool item = rest.starts_with("- ");

        if (mode && indent <= key_indent && !item) mode = false;
        if (!mode && rest == "fake-ip-filter:") {
            out += line;
            out += '\n';
            mode = true;
            key_indent = indent;
            continue;
        }
        if (mode && indent >= key_indent && item) {
            out.append(indent, ' ');
            out += "- ";
            write_item_value(rest.substr(2), out);
            out += '\n';
            continue;
        }
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace utils::yaml_emitter
