// The free-form JSON value of the system (insertion-ordered objects) and its bridges to
// the YAML value model.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/nesting.hpp"
#include "base/yaml.hpp"

namespace base {

using JsonValue = nlohmann::ordered_json;

// Mapping keys must be strings, or scalars that have a text form (bool, number); a
// tagged value becomes a one-member object {"!tag": value}. Non-finite floats have no
// JSON form and become null. Both ways, a value nested deeper than kMaxNesting is refused
// ("value is nested deeper than 128 levels") without being walked past the limit.
Result<JsonValue> to_json(const YamlValue& value);
// Integer kinds are kept: negative integers as signed, others as unsigned.
Result<YamlValue> from_json(const JsonValue& value);

namespace json {

// How many arrays and objects a JSON text holds open at once, from its brackets outside
// strings, whether or not the text reads; the count stops at `cap` + 1. No tree is made, so
// it tells before any reading whether a text nests deeper than a reader may go.
std::size_t nesting(std::string_view text, std::size_t cap = kMaxNesting);

// Parses one JSON text with the strict reader (base/json_reader.hpp) and its nesting limit;
// unlike the lenient parser, a repeated object key is an error. Errors start with
// "JSON parse error: ".
Result<JsonValue> parse_strict(std::string_view text);
// The same reading straight into a YAML value: what from_json(parse_strict(text)) gives,
// without the JSON value in between. `depth` receives the deepest nesting (a scalar is 0).
Result<YamlValue> parse_strict_yaml(std::string_view text, std::size_t* depth = nullptr);

}  // namespace json

}  // namespace base
