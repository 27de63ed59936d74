#include "proxies.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/yaml.hpp"

namespace standin {

namespace {

using json = nlohmann::ordered_json;

const std::map<std::string, std::string> kProxyTypes = {{"direct", "Direct"},
                                                        {"reject", "Reject"},
                                                        {"dns", "Dns"},
                                                        {"ss", "Shadowsocks"},
                                                        {"ssr", "ShadowsocksR"},
                                                        {"snell", "Snell"},
                                                        {"socks5", "Socks5"},
                                                        {"http", "Http"},
                                                        {"vmess", "Vmess"},
                                                        {"vless", "Vless"},
                                                        {"trojan", "Trojan"},
                                                        {"hysteria", "Hysteria"},
                                                        {"hysteria2", "Hysteria2"},
                                                        {"wireguard", "WireGuard"},
                                                        {"tuic", "Tuic"},
                                                        {"ssh", "Ssh"},
                                                        {"mieru", "Mieru"},
                                                        {"anytls", "AnyTLS"},
                                                        {"select", "Selector"},
                                                        {"url-test", "URLTest"},
                                                        {"fallback", "Fallback"},
                                                        {"load-balance", "LoadBalance"},
                                                        {"relay", "Relay"}};

std::string type_name(const json& entry) {
    std::string t = entry.is_object() ? entry.value("type", std::string()) : std::string();
    auto it = kProxyTypes.find(t);
    return it == kProxyTypes.end() ? t : it->second;
}

bool flag(const json& entry, const char* key) {
    return entry.is_object() && entry.contains(key) && entry[key].is_boolean() &&
           entry[key].get<bool>();
}

json node(const std::string& name, const std::string& type, const json& entry) {
    json smux = entry.is_object() && entry.contains("smux") ? entry["smux"] : json();
    return json{{"name", name},
                {"type", type},
                {"udp", flag(entry, "udp") || type == "Direct"},
                {"uot", false},
                {"xudp", flag(entry, "xudp")},
                {"tfo", flag(entry, "tfo")},
                {"mptcp", flag(entry, "mptcp")},
                {"smux", smux.is_object() && flag(smux, "enabled")},
                {"alive", true},
                {"history", json::array()},
                {"extra", json::object()},
                {"interface", ""},
                {"dialer-proxy", ""},
                {"routing-mark", 0},
                {"provider-name", ""}};
}

json node_of(const json& entry, const std::string& provider = {}) {
    json n = node(entry.value("name", std::string()), type_name(entry), entry);
    n["provider-name"] = provider;
    return n;
}

std::vector<std::string> split_types(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto bar = text.find('|', start);
        out.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

// Whether a proxy that reached the group through a provider or "include-all" stays.
bool passes(const json& group, const json& proxy) {
    const std::string name = proxy["name"];
    if (group.contains("filter") && group["filter"].is_string() &&
        !std::regex_search(name, std::regex(group["filter"].get<std::string>())))
        return false;
    if (group.contains("exclude-filter") && group["exclude-filter"].is_string() &&
        std::regex_search(name, std::regex(group["exclude-filter"].get<std::string>())))
        return false;
    if (group.contains("exclude-type") && group["exclude-type"].is_string()) {
        for (const auto& piece : split_types(group["exclude-type"]))
            if (base::text::iequals_ascii(piece, proxy["type"].get<std::string>())) return false;
    }
    return true;
}

json provider_proxies(const json& def, const std::string& name, const std::string& base_dir) {
    json list = json::array();
    json source;
    if (def.contains("path") && def["path"].is_string()) {
        std::string path = def["path"];
        if (!path.empty() && path.front() != '/') path = base_dir + "/" + path;
        source = read_yaml_file(path);
    }
    const json* entries = nullptr;
    if (source.is_object() && source.contains("proxies")) {
        entries = &source["proxies"];
    } else if (def.contains("payload")) {
        entries = &def["payload"];
    }
    if (entries && entries->is_array())
        for (const auto& e : *entries)
            if (e.is_object()) list.push_back(node_of(e, name));
    return list;
}

}  // namespace

json read_yaml_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    auto value = base::yaml::parse(ss.str());
    if (!value) return nullptr;
    auto j = base::to_json(*value);
    return j ? *j : json();
}

CoreProxies derive_proxies(const json& config, const std::string& base_dir) {
    CoreProxies out;
    if (!config.is_object()) return out;
    const json own = config.contains("proxies") && config["proxies"].is_array() ? config["proxies"]
                                                                                : json::array();
    const json groups = config.contains("proxy-groups") && config["proxy-groups"].is_array()
                            ? config["proxy-groups"]
                            : json::array();

    for (const char* builtin : {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"}) {
        static const std::map<std::string, std::string> types = {{"DIRECT", "Direct"},
                                                                 {"REJECT", "Reject"},
                                                                 {"REJECT-DROP", "RejectDrop"},
                                                                 {"PASS", "Pass"},
                                                                 {"COMPATIBLE", "Compatible"}};
        out.proxies[builtin] = node(builtin, types.at(builtin), json::object());
    }
    json own_nodes = json::array();
    for (const auto& e : own) {
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) continue;
        auto n = node_of(e);
        out.proxies[n["name"].get<std::string>()] = n;
        own_nodes.push_back(std::move(n));
    }

    // std::map keeps the providers in name order, as "include-all" takes them.
    std::map<std::string, json> providers;
    if (config.contains("proxy-providers") && config["proxy-providers"].is_object()) {
        for (const auto& [name, def] : config["proxy-providers"].items()) {
            if (!def.is_object()) continue;
            std::string type = def.value("type", std::string());
            std::string vehicle = type == "http" ? "HTTP" : type == "inline" ? "Inline" : "File";
            json p{{"name", name},
                   {"type", "Proxy"},
                   {"vehicleType", vehicle},
                   {"proxies", provider_proxies(def, name, base_dir)},
                   {"testUrl", ""},
                   {"expectedStatus", ""},
                   {"updatedAt", "2024-01-01T00:00:00Z"}};
            if (def.contains("x-standin-subscription")) {
                const auto& s = def["x-standin-subscription"];
                p["subscriptionInfo"] = {{"Upload", s.value("upload", std::int64_t{0})},
                                         {"Download", s.value("download", std::int64_t{0})},
                                         {"Total", s.value("total", std::int64_t{0})},
                                         {"Expire", s.value("expire", std::int64_t{0})}};
            }
            providers[name] = std::move(p);
        }
    }
    out.providers["default"] = {
        {"name", "default"},    {"type", "Proxy"}, {"vehicleType", "Compatible"},
        {"proxies", own_nodes}, {"testUrl", ""},   {"expectedStatus", ""}};
    for (auto& [name, p] : providers) out.providers[name] = p;

    json group_names = json::array();
    for (const auto& group : groups) {
        if (!group.is_object() || !group.contains("name") || !group["name"].is_string()) continue;
        const std::string name = group["name"];
        json all = json::array();
        if (group.contains("proxies") && group["proxies"].is_array())
            for (const auto& m : group["proxies"])
                if (m.is_string()) all.push_back(m);
        std::vector<std::string> use;
        if (flag(group, "include-all") || flag(group, "include-all-providers")) {
            for (const auto& [pname, p] : providers) use.push_back(pname);
        } else if (group.contains("use") && group["use"].is_array()) {
            for (const auto& u : group["use"])
                if (u.is_string()) use.push_back(u);
        }
        for (const auto& pname : use) {
            auto p = providers.find(pname);
            if (p == providers.end()) continue;
            for (const auto& proxy : p->second["proxies"])
                if (passes(group, proxy)) all.push_back(proxy["name"]);
        }
        if (flag(group, "include-all") || flag(group, "include-all-proxies"))
            for (const auto& proxy : own_nodes)
                if (passes(group, proxy)) all.push_back(proxy["name"]);

        json g = node(name, type_name(group), group);
        g["all"] = all;
        if (g["type"] != "Relay" && !all.empty()) g["now"] = all[0];
        if (group.contains("hidden") && group["hidden"].is_boolean()) g["hidden"] = group["hidden"];
        if (group.contains("icon") && group["icon"].is_string()) g["icon"] = group["icon"];
        if (group.contains("url") && group["url"].is_string()) g["testUrl"] = group["url"];
        out.proxies[name] = std::move(g);
        if (name != "GLOBAL") group_names.push_back(name);
    }

    if (!out.proxies.contains("GLOBAL")) {
        json all = json::array({"DIRECT", "REJECT"});
        for (const auto& proxy : own_nodes) all.push_back(proxy["name"]);
        for (const auto& n : group_names) all.push_back(n);
        json g = node("GLOBAL", "Selector", json::object());
        g["all"] = all;
        g["now"] = "DIRECT";
        out.proxies["GLOBAL"] = std::move(g);
    }
    return out;
}

}  // namespace standin
