// Writing configuration records as block YAML whose scalars read back exactly: texts
// that would resolve to null, a flag or a number are quoted, multi-line texts become
// literal blocks (double quotes where a block cannot carry them).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config::yaml {

struct Node {
    enum class Kind { Raw, Text, Sequence, Mapping };
    Kind kind = Kind::Raw;
    std::string value;  // Raw: written as is (null, true, 42); Text: quoted as needed
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> entries;

    static Node raw(std::string v) { return Node{Kind::Raw, std::move(v), {}, {}}; }
    static Node null() { return raw("null"); }
    static Node text(std::string v) { return Node{Kind::Text, std::move(v), {}, {}}; }
    static Node sequence() { return Node{Kind::Sequence, {}, {}, {}}; }
    static Node mapping() { return Node{Kind::Mapping, {}, {}, {}}; }
    Node& add(std::string key, Node value) {
        entries.emplace_back(std::move(key), std::move(value));
        return entries.back().second;
    }
};

// A text as a single-line scalar: plain, single-quoted or double-quoted.
std::string inline_scalar(std::string_view text);

// The document text of a root mapping (or any node), ending with a line feed.
std::string emit(const Node& root);

}  // namespace config::yaml
