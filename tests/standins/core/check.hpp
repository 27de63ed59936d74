// The refusals the core makes of a configuration, shared by "-t", the start and PUT /configs:
// first those of unmarshaling the YAML into its raw record, then those of loading it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace standin {

// Go's strconv.Quote (the "%q" of log lines and "%#v" of texts); other bytes stay as they are.
using base::text::go_quote;

// YAML text as the core unmarshals it: the configuration, or the error the core stops with
// (a syntax error; a repeated key, or a value of the wrong type for the core's record, as
// "yaml: unmarshal errors:" lines; "invalid mode").
struct Parsed {
    nlohmann::ordered_json config;
    std::optional<std::string> error;
};
Parsed parse_config_text(const std::string& text);

// The info lines the core logs once it starts loading an unmarshaled configuration.
std::vector<std::string> loading_lines(const nlohmann::ordered_json& config);
inline constexpr const char* kLoadedLine = "Initial configuration complete, total time: 0ms";

// Why the core refuses to load `config`: a proxy missing a field its type needs, a loop
// between groups, a group member, provider or rule target that names nothing, an unknown
// type, or a GEOIP/GEOSITE/IP-ASN rule whose database is not in `home` (the core would
// download it, which fails offline). A group filter it cannot compile is no error but a
// panic: `panic` is set and `message` is the panic's text.
struct Refusal {
    std::string message;
    bool panic = false;
};
std::optional<Refusal> refuse_config(const nlohmann::ordered_json& config, const std::string& home);
// The refusal's message alone.
std::optional<std::string> check_config(const nlohmann::ordered_json& config,
                                        const std::string& home);

}  // namespace standin
