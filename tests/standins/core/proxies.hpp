// The stand-in core's proxies, groups and proxy providers, derived from a configuration as
// a core would load it, so GET /proxies and GET /providers/proxies answer what the file
// declares.
//
//  - "proxies" become nodes (type names as the core writes them, a stable `id`), beside the
//    built-in DIRECT, REJECT, REJECT-DROP, PASS and COMPATIBLE.
//  - "proxy-providers": "inline" ones carry their "payload"; "file" and "http" ones read
//    the "proxies" of the YAML file under "path" (relative to the core's home), or their
//    "payload" when that file is missing. "x-standin-subscription" {upload, download,
//    total, expire} gives a provider its subscription figures. Their proxies are listed
//    at the top level too, as the core lists them.
//  - "proxy-groups": the members are the group's "proxies", then (with "include-all" or
//    "include-all-proxies") the file's own proxies, then the proxies of its providers
//    ("use", or every provider in name order with "include-all" or
//    "include-all-providers"); "filter" and "exclude-filter" (regexp2 patterns, "`"-separated,
//    a filter's patterns taken in turn), and "exclude-type" ("|"-separated, any case) apply
//    to the latter two kinds. A group with members of its own has a "Compatible" provider
//    of its name; "default" holds DIRECT, REJECT, the proxies and the groups in file order.
//  - "GLOBAL" (unless the file declares it) selects among those same names.
//  - Selectors (GLOBAL too) carry no `id`, `testUrl` or `expectedStatus`; a group's `udp` is
//    its current node's; hysteria2, DIRECT, REJECT and COMPATIBLE always carry UDP.
//  - A provider's `testUrl` and `expectedStatus` are its health check's (empty, "*" without
//    one), its `updatedAt` its file's time (inline: the load's), as Go writes a time.
// A pattern the core refuses throws CorePanic (pattern.hpp).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace standin {

struct CoreProxies {
    nlohmann::ordered_json proxies = nlohmann::ordered_json::object();    // name -> proxy
    nlohmann::ordered_json providers = nlohmann::ordered_json::object();  // name -> provider
};

// Reads a YAML file as JSON; null when it cannot be read or parsed.
nlohmann::ordered_json read_yaml_file(const std::string& path);

CoreProxies derive_proxies(const nlohmann::ordered_json& config, const std::string& base_dir);
// Sets each group's `udp` to its current node's, as the core reports it.
void follow_current_nodes(nlohmann::ordered_json& proxies);
// Compiles a group's filter and exclude-filter as the core does for every group, whether or not
// they filter anything, throwing CorePanic on the first one refused.
void compile_group_filters(const nlohmann::ordered_json& group);

}  // namespace standin
