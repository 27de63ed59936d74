// Merge items: a YAML document laid over the configuration.
#pragma once

#include "base/yaml.hpp"

namespace enhance {

// Top-level keys of the merge are lower-cased first; "dns" merges one level deep,
// "hosts" is replaced whole, everything else goes through merge_value.
base::YamlMapping deep_merge(base::YamlMapping merge, base::YamlMapping config);

// Mappings merge key by key, recursively; any other new value replaces the target.
void merge_value(base::YamlValue& target, base::YamlValue next);

}  // namespace enhance
