// The settings record as the interface sees it: the JSON settings object, and the
// settings patch read from a parsed JSON payload.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/pelmar.hpp"

namespace config::pelmar {

// The compact JSON object answered to the interface (WebDAV fields in plain text,
// since it is produced outside the encryption scope).
std::string serialize_json(const IPelmar& settings);

// A payload: an object (keyed form), an array (positional form); anything else fails.
// Errors carry the reader's message only (no key, no position).
base::Result<IPelmar> deserialize_patch(const JsonValue& payload);
base::Result<IPelmar> deserialize_patch_json(const JsonValue& object);
base::Result<IPelmar> visit_patch_fields_json(const JsonValue& array);

base::Result<std::optional<std::vector<IPelmarTestItem>>> deserialize_test_list_json(
    const JsonValue& v);
base::Result<std::optional<IPelmarTheme>> deserialize_theme_setting_json(const JsonValue& v);
base::Result<std::map<std::string, dns::ProfileDnsSettings>> deserialize_profile_dns_settings_json(
    const JsonValue& v);

// How a refused JSON value is named in messages ("integer `5`", "map", ...).
std::string describe_json(const JsonValue& v);

}  // namespace config::pelmar
