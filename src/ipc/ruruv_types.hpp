// The core-settings patch on the wire: a JSON object whose members become the keys of a
// YAML mapping, in their order.
#pragma once

#include "base/json.hpp"
#include "base/yaml.hpp"
#include "ipc/codec.hpp"

namespace ipc {
template <>
struct Codec<base::YamlMapping> {
    static base::Result<base::YamlMapping> decode(const JsonValue& v) {
        if (!v.is_object()) return base::fail(invalid_type(v, "a map"));
        auto yaml = base::from_json(v);
        return std::move(*yaml.as_mapping_mut());
    }
    static TypeDescription describe(TypeCollection& c) { return describe_json_object(c); }
};
}  // namespace ipc
