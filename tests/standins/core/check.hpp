// The refusals the core's parser makes of a configuration, shared by "-t", the start and
// PUT /configs.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

// YAML text as the core reads it: the configuration, or the parser's error text.
struct Parsed {
    nlohmann::ordered_json config;
    std::optional<std::string> error;
};
Parsed parse_config_text(const std::string& text);

// Why the core refuses `config`, or nothing: a proxy missing a field its type needs, a
// group member, provider or rule target that names nothing, an unknown type, a pattern
// RE2 refuses, or a GEOIP/GEOSITE/IP-ASN rule whose database is not in `home` (the core
// would download it, which fails offline).
std::optional<std::string> check_config(const nlohmann::ordered_json& config,
                                        const std::string& home);

}  // namespace standin
