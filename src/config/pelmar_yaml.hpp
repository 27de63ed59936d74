// The settings record in YAML: the writer of pelmar.yaml's mapping and its strict reader.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/pelmar.hpp"
#include "config/yaml_reader.hpp"

namespace config::pelmar {

// The record as one block mapping in field order. Inside the encryption scope the
// WebDAV fields are written encrypted; an encryption failure fails the whole text.
base::Result<std::string> serialize_yaml(const IPelmar& settings);

// Reads one YAML document (inside the encryption scope the WebDAV fields decrypt).
base::Result<IPelmar> deserialize_yaml(std::string_view text);
// Reads the record at the reader's position.
base::Result<IPelmar> deserialize_yaml(yaml::Reader& reader);

// Free-form JSON value as YAML value (object members sorted) and back.
base::Result<base::YamlValue> json_to_yaml(const JsonValue& value);
base::Result<JsonValue> read_json_yaml(yaml::Reader& reader);

}  // namespace config::pelmar
