// What the interface receives of a value the plugin answers, for the command registry and
// the interface's types. Built from the same field tables that read and write the value,
// so the description cannot drift from the wire.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace dravlin::models {

struct Shape {
    enum class Kind {
        Unit,
        Boolean,
        Text,
        Unsigned,
        Signed,
        Json,
        Omitted,   // the element, left out of the written object when there is none
        Nullable,  // the element, or null
        List,
        Map,  // text -> the element
        Record,
        Names,    // one of a fixed set of texts
        Channel,  // a page channel (an argument) receiving the element's messages
    };
    Kind kind = Kind::Unit;
    unsigned bits = 0;
    // Record and Names: the type's name.
    std::string_view name;
    // Record: the written member keys, in order; Names: the texts.
    std::vector<std::string_view> keys;
    // Record: each member's shape; the other composite kinds: their one element.
    std::vector<Shape> of;
    // Record: members outside the table pass through as they came.
    bool open = false;

    static Shape unit() { return {}; }
    static Shape simple(Kind k, unsigned bits = 0) {
        Shape s;
        s.kind = k;
        s.bits = bits;
        return s;
    }
    static Shape wrap(Kind k, Shape element) {
        Shape s;
        s.kind = k;
        s.of.push_back(std::move(element));
        return s;
    }
    static Shape names(std::string_view name, std::span<const std::string_view> texts) {
        Shape s;
        s.kind = Kind::Names;
        s.name = name;
        s.keys.assign(texts.begin(), texts.end());
        return s;
    }
};

// The shape of a record the plugin answers with; defined beside the record's writer.
template <class T>
Shape shape_of();

}  // namespace dravlin::models
