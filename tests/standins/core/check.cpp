#include "check.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/yaml.hpp"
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

std::optional<std::string> check_groups(const json& config, std::set<std::string>& names,
                                        const std::set<std::string>& providers) {
    if (!config.contains("proxy-groups") || !config["proxy-groups"].is_array()) return std::nullopt;
    const auto& groups = config["proxy-groups"];
    for (const auto& grp : groups)
        if (grp.is_object() && grp.contains("name")) names.insert(text_of(grp["name"]));
    std::size_t idx = 0;
    for (const auto& grp : groups) {
        const auto fail = [&](const std::string& why) {
            return fmt::format("proxy group[{}]: {}", idx, why);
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
        ++idx;
    }
    // Patterns: deriving the groups compiles every filter as the core does.
    try {
        compile_group_filters(config);
    } catch (const std::exception& e) {
        return std::string(e.what());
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

}  // namespace

Parsed parse_config_text(const std::string& text) {
    Parsed out;
    auto value = base::yaml::parse(text);
    if (!value) {
        out.error = value.error().message();
        return out;
    }
    auto j = base::to_json(*value);
    if (!j) {
        out.error = j.error().message();
        return out;
    }
    if (j->is_null()) {
        out.config = json::object();
    } else if (!j->is_object()) {
        out.error = "yaml: unmarshal errors: cannot unmarshal into config.RawConfig";
    } else {
        out.config = *j;
    }
    return out;
}

std::optional<std::string> check_config(const json& config, const std::string& home) {
    if (config.contains("dns") && config["dns"].is_object()) {
        const auto& dns = config["dns"];
        auto m = dns.contains("enhanced-mode") && dns["enhanced-mode"].is_string()
                     ? dns["enhanced-mode"].get<std::string>()
                     : std::string("normal");
        if (m != "normal" && m != "fake-ip" && m != "redir-host")
            return "dns: unknown enhanced-mode " + m;
    }
    std::set<std::string> names = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};
    if (auto e = check_proxies(config, names)) return e;
    std::set<std::string> providers;
    if (config.contains("proxy-providers") && config["proxy-providers"].is_object())
        for (const auto& [name, def] : config["proxy-providers"].items()) {
            if (!def.is_object() || !def.contains("type") || !def["type"].is_string())
                return fmt::format("parse proxy provider {} error: missing type", name);
            const std::string t = def["type"];
            if (t != "http" && t != "file" && t != "inline")
                return fmt::format("parse proxy provider {} error: unsupported vehicle type: {}",
                                   name, t);
            if (t == "http" && !def.contains("url"))
                return fmt::format("parse proxy provider {} error: key 'url' missing", name);
            providers.insert(name);
        }
    if (auto e = check_groups(config, names, providers)) return e;
    names.insert("GLOBAL");
    return check_rules(config, names, home);
}

}  // namespace standin
