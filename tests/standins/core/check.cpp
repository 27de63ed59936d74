#include "check.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/yaml.hpp"
#include "pattern.hpp"
#include "proxies.hpp"
#include "rules.hpp"

namespace standin {

namespace {

using json = nlohmann::ordered_json;

// The fields each proxy type cannot do without, beside "name" and "type".
const std::map<std::string, std::vector<const char*>> kRequired = {
    {"direct", {}},
    {"reject", {}},
    {"dns", {}},
    {"ss", {"server", "port", "cipher", "password"}},
    {"ssr", {"server", "port", "cipher", "password", "obfs", "protocol"}},
    {"snell", {"server", "port", "psk"}},
    {"socks5", {"server", "port"}},
    {"http", {"server", "port"}},
    {"vmess", {"server", "port", "uuid", "cipher"}},
    {"vless", {"server", "port", "uuid"}},
    {"trojan", {"server", "port", "password"}},
    {"hysteria", {"server"}},
    {"hysteria2", {"server"}},
    {"wireguard", {"private-key"}},
    {"tuic", {"server"}},
    {"ssh", {"server", "port"}},
    {"mieru", {"server"}},
    {"anytls", {"server", "port", "password"}},
};

const std::set<std::string> kGroupTypes = {"select", "url-test", "fallback", "load-balance",
                                           "relay"};

const std::set<std::string> kRuleTypes = {"DOMAIN",
                                          "DOMAIN-SUFFIX",
                                          "DOMAIN-KEYWORD",
                                          "DOMAIN-REGEX",
                                          "DOMAIN-WILDCARD",
                                          "GEOSITE",
                                          "GEOIP",
                                          "SRC-GEOIP",
                                          "IP-ASN",
                                          "SRC-IP-ASN",
                                          "IP-CIDR",
                                          "IP-CIDR6",
                                          "SRC-IP-CIDR",
                                          "IP-SUFFIX",
                                          "SRC-IP-SUFFIX",
                                          "SRC-PORT",
                                          "DST-PORT",
                                          "IN-PORT",
                                          "DSCP",
                                          "IN-USER",
                                          "IN-NAME",
                                          "IN-TYPE",
                                          "PROCESS-NAME",
                                          "PROCESS-PATH",
                                          "PROCESS-NAME-REGEX",
                                          "PROCESS-PATH-REGEX",
                                          "PROCESS-NAME-WILDCARD",
                                          "PROCESS-PATH-WILDCARD",
                                          "MATCH",
                                          "RULE-SET",
                                          "NETWORK",
                                          "UID",
                                          "SUB-RULE",
                                          "AND",
                                          "OR",
                                          "NOT"};

std::string text_of(const json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump();
}

bool truthy(const json& config, const char* key) {
    return config.contains(key) && config[key].is_boolean() && config[key].get<bool>();
}

std::optional<std::string> check_proxies(const json& config, std::set<std::string>& names) {
    if (!config.contains("proxies") || !config["proxies"].is_array()) return std::nullopt;
    std::size_t idx = 0;
    for (const auto& p : config["proxies"]) {
        if (!p.is_object()) return fmt::format("proxy {}: not a mapping", idx);
        if (!p.contains("type") || !p["type"].is_string())
            return fmt::format("proxy {}: missing type", idx);
        const std::string type = p["type"];
        auto known = kRequired.find(type);
        if (known == kRequired.end())
            return fmt::format("proxy {}: unsupport proxy type: {}", idx, type);
        if (!p.contains("name")) return fmt::format("proxy {}: key 'name' missing", idx);
        for (const char* key : known->second)
            if (!p.contains(key) || p[key].is_null())
                return fmt::format("proxy {}: key '{}' missing", idx, key);
        const std::string name = text_of(p["name"]);
        if (!names.insert(name).second) return fmt::format("proxy {} is the duplicate name", name);
        ++idx;
    }
    return std::nullopt;
}

// The core's topological sort of the groups by their "proxies": a repeated group name, or
// the groups left in a loop once the sort and then the removal of everything downstream of
// nothing are done. The core lists them in a map's order; here they are sorted.
std::optional<std::string> check_group_graph(const json& config) {
    if (!config.contains("proxy-groups") || !config["proxy-groups"].is_array()) return std::nullopt;
    struct Node {
        long indegree = 0;
        long outdegree = 0;
        bool group = false;
        std::vector<std::string> proxies;
        std::vector<std::string> from;
    };
    std::map<std::string, Node> graph;
    for (const auto& grp : config["proxy-groups"]) {
        if (!grp.is_object() || !grp.contains("name")) continue;
        const std::string name = text_of(grp["name"]);
        Node& node = graph[name];
        if (node.group) return fmt::format("ProxyGroup {}: duplicate group name", name);
        node.group = true;
        if (grp.contains("proxies") && grp["proxies"].is_array())
            for (const auto& m : grp["proxies"]) node.proxies.push_back(text_of(m));
        for (const auto& m : node.proxies) ++graph[m].indegree;
    }
    std::vector<std::string> queue;
    for (const auto& [name, node] : graph)
        if (node.indegree == 0) queue.push_back(name);
    for (std::size_t i = 0; i < queue.size(); ++i) {
        auto it = graph.find(queue[i]);
        if (it->second.group)
            for (const auto& m : it->second.proxies)
                if (--graph[m].indegree == 0) queue.push_back(m);
        graph.erase(it);
    }
    if (graph.empty()) return std::nullopt;
    for (auto& [name, node] : graph)
        if (node.group)
            for (const auto& m : node.proxies) {
                ++node.outdegree;
                graph[m].from.push_back(name);
            }
    queue.clear();
    for (const auto& [name, node] : graph)
        if (node.outdegree == 0) queue.push_back(name);
    for (std::size_t i = 0; i < queue.size(); ++i) {
        auto it = graph.find(queue[i]);
        for (const auto& f : it->second.from)
            if (--graph[f].outdegree == 0) queue.push_back(f);
        graph.erase(it);
    }
    std::string loop;
    for (const auto& [name, node] : graph) loop += (loop.empty() ? "" : " ") + name;
    return fmt::format("loop is detected in ProxyGroup, please check following ProxyGroups: [{}]",
                       loop);
}

std::optional<Refusal> check_groups(const json& config, std::set<std::string>& names,
                                    const std::set<std::string>& providers) {
    if (!config.contains("proxy-groups") || !config["proxy-groups"].is_array()) return std::nullopt;
    const auto& groups = config["proxy-groups"];
    for (const auto& grp : groups)
        if (grp.is_object() && grp.contains("name")) names.insert(text_of(grp["name"]));
    std::size_t idx = 0;
    for (const auto& grp : groups) {
        const auto fail = [&](const std::string& why) {
            return Refusal{fmt::format("proxy group[{}]: {}", idx, why)};
        };
        if (!grp.is_object() || !grp.contains("name")) return fail("key 'name' missing");
        const std::string name = text_of(grp["name"]);
        if (!grp.contains("type") || !grp["type"].is_string())
            return fail(name + ": key 'type' missing");
        if (!kGroupTypes.contains(grp["type"].get<std::string>()))
            return fail(name + ": unsupported type " + grp["type"].get<std::string>());
        const bool has_proxies =
            grp.contains("proxies") && grp["proxies"].is_array() && !grp["proxies"].empty();
        const bool has_use = grp.contains("use") && grp["use"].is_array() && !grp["use"].empty();
        const bool all = truthy(grp, "include-all") || truthy(grp, "include-all-proxies") ||
                         truthy(grp, "include-all-providers");
        if (!has_proxies && !has_use && !all) return fail(name + ": `use` or `proxies` missing");
        if (has_proxies)
            for (const auto& m : grp["proxies"])
                if (!names.contains(text_of(m)))
                    return fail(name + ": '" + text_of(m) + "' not found");
        if (has_use)
            for (const auto& u : grp["use"])
                if (!providers.contains(text_of(u)))
                    return fail(name + ": '" + text_of(u) + "' not found");
        // Every group compiles its patterns, whether they filter anything or not.
        try {
            compile_group_filters(grp);
        } catch (const CorePanic& e) {
            return Refusal{e.what(), true};
        }
        ++idx;
    }
    return std::nullopt;
}

bool has_file(const std::string& home, const char* name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(home) / name, ec);
}

std::string cannot_download(const char* what, const char* url) {
    return fmt::format(
        "can't initial {0}: can't download {0}: Get \"{1}\": dial tcp: lookup github.com: no "
        "such host",
        what, url);
}

std::optional<std::string> check_rules(const json& config, const std::set<std::string>& targets,
                                       const std::string& home) {
    if (!config.contains("rules") || !config["rules"].is_array()) return std::nullopt;
    std::set<std::string> rule_sets;
    if (config.contains("rule-providers") && config["rule-providers"].is_object())
        for (const auto& [name, def] : config["rule-providers"].items()) rule_sets.insert(name);
    const bool geodata = truthy(config, "geodata-mode");
    std::size_t idx = 0;
    for (const auto& entry : config["rules"]) {
        const std::string line = text_of(entry);
        const auto fail = [&](const std::string& why) {
            return fmt::format("rules[{}] [{}] error: {}", idx, line, why);
        };
        auto fields = split_commas(line);
        const std::string kind = upper(fields.front());
        if (!kRuleTypes.contains(kind)) return fail("unsupported rule type " + fields.front());
        if (fields.size() > 2 && (fields.back() == "no-resolve" || fields.back() == "src"))
            fields.pop_back();
        if (fields.size() < 2 || (kind != "MATCH" && fields.size() < 3))
            return fail("format invalid");
        const std::string& target = fields.back();
        if (kind != "SUB-RULE" && !targets.contains(target))
            return fail("proxy [" + target + "] not found");
        const std::string payload = fields.size() >= 3 ? fields[1] : std::string();
        if (kind == "RULE-SET" && !rule_sets.contains(payload))
            return fail("rule set [" + payload + "] not found");
        if ((kind == "GEOIP" || kind == "SRC-GEOIP") &&
            !base::text::iequals_ascii(payload, "lan")) {
            if (geodata && !has_file(home, "geoip.dat"))
                return fail(cannot_download("GeoIP",
                                            "https://github.com/MetaCubeX/meta-rules-dat/releases/"
                                            "download/latest/geoip.dat"));
            if (!geodata && !has_file(home, "Country.mmdb"))
                return fail(cannot_download("MMDB",
                                            "https://github.com/MetaCubeX/meta-rules-dat/releases/"
                                            "download/latest/country.mmdb"));
        }
        if (kind == "GEOSITE" && !has_file(home, "geosite.dat"))
            return fail(cannot_download("GeoSite",
                                        "https://github.com/MetaCubeX/meta-rules-dat/releases/"
                                        "download/latest/geosite.dat"));
        if ((kind == "IP-ASN" || kind == "SRC-IP-ASN") && !has_file(home, "ASN.mmdb"))
            return fail(cannot_download(
                "ASN",
                "https://github.com/xishang0128/geoip/releases/download/latest/GeoLite2-ASN.mmdb"));
        ++idx;
    }
    return std::nullopt;
}

// yaml.v3's error of several refusals.
std::string unmarshal_text(const std::vector<std::string>& errors) {
    std::string out = "yaml: unmarshal errors:";
    for (const auto& e : errors) out += "\n  " + e;
    return out;
}

// yaml.v3's refusals while unmarshaling into the core's raw record, in document order.
struct Unmarshal {
    std::vector<std::string> errors;

    // A mapping with a repeated key is refused whole; nothing in it is looked at further.
    bool unique_keys(const base::YamlMapping& map) {
        const std::size_t before = errors.size();
        for (std::size_t i = 0; i < map.size(); ++i) {
            const auto& a = map.entry(i).first;
            if (!a.is_scalar()) continue;
            for (std::size_t j = i + 1; j < map.size(); ++j) {
                const auto& b = map.entry(j).first;
                if (b.is_scalar() && a.source_text() == b.source_text())
                    errors.push_back(
                        fmt::format("line {}: mapping key {} already defined at line {}",
                                    b.mark().line, go_quote(b.source_text()), a.mark().line));
            }
        }
        return errors.size() == before;
    }

    void walk(const base::YamlValue& value) {
        const auto& v = value.untagged();
        if (const auto* map = v.as_mapping()) {
            if (!unique_keys(*map)) return;
            for (const auto& [key, inner] : *map) walk(inner);
        } else if (const auto* seq = v.as_sequence()) {
            for (const auto& inner : *seq) walk(inner);
        }
    }

    // "line N: cannot unmarshal !!str `abc` into int", the value cut after 7 bytes past 10.
    void refuse(const base::YamlValue& value, std::string_view into) {
        const auto& v = value.untagged();
        std::string tag = v.is_mapping()    ? "!!map"
                          : v.is_sequence() ? "!!seq"
                          : v.is_bool()     ? "!!bool"
                          : v.is_null()     ? "!!null"
                          : v.is_number()   ? (v.is_f64() ? "!!float" : "!!int")
                                            : "!!str";
        if (v.core_tag() == base::CoreTag::Str) tag = "!!str";
        std::string shown;
        if (v.is_scalar()) {
            const std::string_view text = v.source_text();
            shown = text.size() > 10 ? fmt::format(" `{}...`", text.substr(0, 7))
                                     : fmt::format(" `{}`", text);
        }
        errors.push_back(fmt::format("line {}: cannot unmarshal {}{} into {}", value.mark().line,
                                     tag, shown, into));
    }
};

// The raw record's fields whose type the core's unmarshaling checks here.
const std::set<std::string_view> kIntFields = {"port",
                                               "socks-port",
                                               "redir-port",
                                               "tproxy-port",
                                               "mixed-port",
                                               "keep-alive-interval",
                                               "keep-alive-idle",
                                               "routing-mark",
                                               "geo-update-interval"};
const std::set<std::string_view> kBoolFields = {"allow-lan",         "ipv6",
                                                "unified-delay",     "tcp-concurrent",
                                                "geodata-mode",      "geo-auto-update",
                                                "disable-keep-alive"};

bool fits_bool(const base::YamlValue& v) {
    if (v.is_bool() || v.is_null()) return true;
    static const std::set<std::string_view> words = {"y",  "Y",   "yes", "Yes", "YES", "on",
                                                     "On", "ON",  "n",   "N",   "no",  "No",
                                                     "NO", "off", "Off", "OFF"};
    return v.is_string() && words.contains(*v.as_str());
}

// Floats go into an int field (truncated), as yaml.v3 puts them.
bool fits_int(const base::YamlValue& v) {
    return v.is_null() || (v.is_number() && v.core_tag() != base::CoreTag::Str);
}

std::optional<std::string> unmarshal_errors(const base::YamlMapping& root) {
    Unmarshal u;
    if (!u.unique_keys(root)) return unmarshal_text(u.errors);
    for (const auto& [key, value] : root) {
        const auto name = key.as_str();
        if (name == "mode") {
            // The mode's own unmarshaler fails the whole document at once.
            const auto text =
                value.untagged().is_scalar() ? value.untagged().source_text() : std::string_view();
            const std::string mode = base::text::ascii_lower(text);
            if (mode != "global" && mode != "rule" && mode != "direct") return "invalid mode";
            continue;
        }
        const auto& v = value.untagged();
        if (name && kIntFields.contains(*name) && !fits_int(v)) {
            u.refuse(value, "int");
        } else if (name && kBoolFields.contains(*name) && !fits_bool(v)) {
            u.refuse(value, "bool");
        } else {
            u.walk(value);
        }
    }
    if (u.errors.empty()) return std::nullopt;
    return unmarshal_text(u.errors);
}

std::string setting_or(const json& config, const char* key, const char* fallback) {
    return config.contains(key) && config[key].is_string() ? config[key].get<std::string>()
                                                           : std::string(fallback);
}

}  // namespace

Parsed parse_config_text(const std::string& text) {
    Parsed out;
    base::yaml::ParseOptions options;
    options.allow_duplicate_keys = true;
    auto value = base::yaml::parse(text, options);
    if (!value) {
        out.error = value.error().message();
        return out;
    }
    if (value->is_null()) {
        out.config = json::object();
        return out;
    }
    const auto* root = value->untagged().as_mapping();
    if (root == nullptr) {
        Unmarshal u;
        u.refuse(*value, "config.RawConfig");
        out.error = unmarshal_text(u.errors);
        return out;
    }
    if (auto e = unmarshal_errors(*root)) {
        out.error = std::move(e);
        return out;
    }
    auto j = base::to_json(*value);
    if (!j) {
        out.error = j.error().message();
        return out;
    }
    out.config = *j;
    return out;
}

std::vector<std::string> loading_lines(const json& config) {
    std::string loader = setting_or(config, "geodata-loader", "memconservative");
    if (loader == "memc") loader = "memconservative";
    return {"Start initial configuration in progress", "Geodata Loader mode: " + loader,
            "Geosite Matcher implementation: " + setting_or(config, "geosite-matcher", "succinct")};
}

std::optional<Refusal> refuse_config(const json& config, const std::string& home) {
    std::set<std::string> names = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};
    if (auto e = check_proxies(config, names)) return Refusal{*e};
    if (auto e = check_group_graph(config)) return Refusal{*e};
    std::set<std::string> providers;
    if (config.contains("proxy-providers") && config["proxy-providers"].is_object())
        for (const auto& [name, def] : config["proxy-providers"].items()) {
            const auto fail = [&](const std::string& why) {
                return Refusal{fmt::format("parse proxy provider {} error: {}", name, why)};
            };
            if (!def.is_object() || !def.contains("type") || !def["type"].is_string())
                return fail("missing type");
            const std::string t = def["type"];
            if (t != "http" && t != "file" && t != "inline")
                return fail("unsupported vehicle type: " + t);
            if (t == "http" && !def.contains("url")) return fail("key 'url' missing");
            providers.insert(name);
        }
    if (auto e = check_groups(config, names, providers)) return e;
    names.insert("GLOBAL");
    if (auto e = check_rules(config, names, home)) return Refusal{*e};
    // The DNS section is read after the rules.
    if (config.contains("dns") && config["dns"].is_object()) {
        const std::string m = setting_or(config["dns"], "enhanced-mode", "normal");
        if (m != "normal" && m != "fake-ip" && m != "redir-host")
            return Refusal{"dns: unknown enhanced-mode " + m};
    }
    return std::nullopt;
}

std::optional<std::string> check_config(const json& config, const std::string& home) {
    auto r = refuse_config(config, home);
    if (!r) return std::nullopt;
    return std::move(r->message);
}

}  // namespace standin
