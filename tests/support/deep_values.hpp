// Values nested a given number of levels deep, for the tests of the nesting limit: JSON
// texts of arrays and of objects, and the same values as trees built without a reader.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/yaml.hpp"

namespace tw_test {

// [[...[]...]]: `levels` arrays, the innermost empty.
inline std::string deep_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// {"a":{"a":...{}...}}: `levels` objects, the innermost empty.
inline std::string deep_objects(std::size_t levels) {
    std::string out;
    out.reserve(levels * 6);
    for (std::size_t i = 1; i < levels; ++i) out += R"({"a":)";
    if (levels > 0) out += "{}";
    out.append(levels > 0 ? levels - 1 : 0, '}');
    return out;
}

// The two shapes, by name, for tables that run both.
struct DeepShape {
    const char* name;
    std::string (*text)(std::size_t levels);
};
inline constexpr DeepShape kDeepShapes[] = {{"arrays", deep_arrays}, {"objects", deep_objects}};

// A JSON value of `levels` arrays or objects, built from the inside out; its destructor
// does not recurse.
inline nlohmann::ordered_json deep_json(std::size_t levels, bool objects) {
    nlohmann::ordered_json v =
        objects ? nlohmann::ordered_json::object() : nlohmann::ordered_json::array();
    for (std::size_t i = 1; i < levels; ++i) {
        nlohmann::ordered_json outer =
            objects ? nlohmann::ordered_json::object() : nlohmann::ordered_json::array();
        if (objects) {
            outer["a"] = std::move(v);
        } else {
            outer.push_back(std::move(v));
        }
        v = std::move(outer);
    }
    return v;
}

// A YAML value of `levels` sequences or mappings, built from the inside out. Its destructor
// recurses, so a tree deeper than the stack holds is taken apart by `unnest`.
inline base::YamlValue deep_yaml(std::size_t levels, bool mappings) {
    base::YamlValue v = mappings ? base::YamlValue::mapping() : base::YamlValue::sequence();
    for (std::size_t i = 1; i < levels; ++i) {
        if (mappings) {
            base::YamlMapping outer;
            outer.push_back(base::YamlValue("a"), std::move(v));
            v = base::YamlValue(std::move(outer));
        } else {
            base::YamlSequence outer;
            outer.push_back(std::move(v));
            v = base::YamlValue(std::move(outer));
        }
    }
    return v;
}

// Frees a tree of `deep_yaml` level by level.
inline void unnest(base::YamlValue& v) {
    for (;;) {
        base::YamlValue* inner = nullptr;
        if (auto* s = v.as_sequence_mut(); s && !s->empty()) inner = &s->front();
        if (auto* m = v.as_mapping_mut(); m && !m->empty()) inner = &m->value_at(0);
        if (inner == nullptr) break;
        base::YamlValue next = std::move(*inner);
        v = std::move(next);
    }
    v = base::YamlValue();
}

}  // namespace tw_test
