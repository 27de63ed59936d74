// Mapping operations with the key-order rules the chain relies on, value equality that
// tells a change from a rewrite, and the top-level key lower-casing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.hpp"

namespace enhance {

// The text of a key that is a string once tags are looked through.
std::optional<std::string_view> key_text(const base::YamlValue& key);

// Sets key: an existing entry keeps its position, a new one is appended.
void set(base::YamlMapping& m, std::string_view key, base::YamlValue value);
// Removes key by moving the mapping's last entry into its position.
std::optional<base::YamlValue> swap_remove(base::YamlMapping& m, std::string_view key);
// Sets each entry of other, in its order.
void extend(base::YamlMapping& m, base::YamlMapping other);

// Equality where integers and floats differ, NaN equals NaN, mappings ignore key order
// and tags ignore one leading "!".
bool value_equal(const base::YamlValue& a, const base::YamlValue& b);
// Two possibly absent values: absent equals only absent.
bool value_equal(const base::YamlValue* a, const base::YamlValue* b);

// A copy with string keys (tags looked through) lower-cased in ASCII; other keys are
// dropped, and a later key that lower-cases to an earlier one overwrites it in place.
base::YamlMapping lowercase_keys(const base::YamlMapping& m);
// The same, taking the values over instead of copying them.
base::YamlMapping lowercase_keys(base::YamlMapping&& m);
// The lower-cased names of the string keys, in order.
std::vector<std::string> key_names(const base::YamlMapping& m);

}  // namespace enhance
