#include "proxies.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/yaml.hpp"
#include "pattern.hpp"
#include "rules.hpp"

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

// The core gives each proxy a random UUID; a stable one keeps replies comparable. It is made
// of the name and the proxy's place (a provider's node is not the file's of the same name).
std::string stable_id(const std::string& name) {
    std::uint64_t a = 1469598103934665603ULL;
    std::uint64_t b = 1099511628211ULL;
    for (unsigned char c : name) {
        a = (a ^ c) * 1099511628211ULL;
        b = (b + c) * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    char out[40];
    std::snprintf(out, sizeof out, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                  static_cast<unsigned>((b >> 48) & 0xfff),
                  static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return out;
}

// The kinds the core reports as carrying UDP whatever the file says.
bool always_udp(const std::string& type) {
    return type == "Direct" || type == "Reject" || type == "Compatible" || type == "Hysteria2";
}

json node(const std::string& name, const std::string& type, const json& entry,
          const std::string& place = "") {
    json smux = entry.is_object() && entry.contains("smux") ? entry["smux"] : json();
    return json{{"name", name},
                {"type", type},
                {"udp", flag(entry, "udp") || always_udp(type)},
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
                {"id", stable_id(place + name)}};
}

json node_of(const json& entry, const std::string& place = "") {
    return node(entry.value("name", std::string()), type_name(entry), entry, place);
}

std::vector<std::string> split_on(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(sep, start);
        out.push_back(text.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

// A group's patterns, "`"-separated; a pattern the core refuses throws CorePanic.
std::vector<Pattern> patterns(const json& group, const char* key) {
    std::vector<Pattern> out;
    if (!group.contains(key) || !group[key].is_string() || group[key].get<std::string>().empty())
        return out;
    for (const auto& piece : split_on(group[key].get<std::string>(), '`')) out.emplace_back(piece);
    return out;
}

// The proxies of `list` that a group's "filter" (each pattern in turn, in list order),
// "exclude-filter" and "exclude-type" keep.
std::vector<json> filtered(const json& group, const std::vector<json>& list) {
    const auto keep = patterns(group, "filter");
    const auto drop = patterns(group, "exclude-filter");
    std::vector<std::string> types;
    if (group.contains("exclude-type") && group["exclude-type"].is_string())
        types = split_on(group["exclude-type"].get<std::string>(), '|');
    const auto stays = [&](const json& proxy) {
        const std::string name = proxy["name"];
        for (const auto& re : drop)
            if (re.search(name)) return false;
        for (const auto& t : types)
            if (base::text::iequals_ascii(t, proxy["type"].get<std::string>())) return false;
        return true;
    };
    std::vector<json> out;
    const auto add = [&](const json& proxy) {
        for (const auto& have : out)
            if (have["name"] == proxy["name"]) return;
        out.push_back(proxy);
    };
    if (keep.empty()) {
        for (const auto& p : list)
            if (stays(p)) add(p);
        return out;
    }
    for (const auto& re : keep)
        for (const auto& p : list)
            if (re.search(p["name"].get<std::string>()) && stays(p)) add(p);
    return out;
}

std::string text_at(const json& entry, const char* key, const char* fallback) {
    if (!entry.contains(key)) return fallback;
    const json& v = entry[key];
    return v.is_string() ? v.get<std::string>() : v.is_number() ? v.dump() : fallback;
}

std::string provider_file(const json& def, const std::string& base_dir) {
    if (!def.contains("path") || !def["path"].is_string()) return {};
    std::string path = def["path"];
    if (!path.empty() && path.front() != '/') path = base_dir + "/" + path;
    return path;
}

// When the provider's nodes were last read: its file's time, else (inline) the load's.
std::string provider_updated_at(const json& def, const std::string& base_dir) {
    std::error_code ec;
    const std::string path = provider_file(def, base_dir);
    if (!path.empty()) {
        const auto written = std::filesystem::last_write_time(path, ec);
        if (!ec) return go_time(std::filesystem::file_time_type::clock::to_sys(written));
    }
    return go_time(std::chrono::system_clock::now());
}

json provider_proxies(const std::string& provider, const json& def, const std::string& base_dir) {
    json list = json::array();
    json source;
    if (const std::string path = provider_file(def, base_dir); !path.empty())
        source = read_yaml_file(path);
    const json* entries = nullptr;
    if (source.is_object() && source.contains("proxies")) {
        entries = &source["proxies"];
    } else if (def.contains("payload")) {
        entries = &def["payload"];
    }
    if (entries && entries->is_array())
        for (const auto& e : *entries)
            if (e.is_object()) list.push_back(node_of(e, "provider " + provider + "\n"));
    return list;
}

// Sets `name` in an ordered object, found through `index`: the object alone looks a name up
// entry by entry, which makes a profile of many nodes quadratic.
void put_named(json& object, std::unordered_map<std::string, std::size_t>& index,
               const std::string& name, json value) {
    auto& entries = object.get_ref<json::object_t&>();
    auto [at, fresh] = index.try_emplace(name, entries.size());
    if (fresh) {
        static_cast<std::vector<json::object_t::value_type>&>(entries).emplace_back(
            name, std::move(value));
    } else {
        (entries.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(value);
    }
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

void compile_group_filters(const json& group) {
    if (!group.is_object()) return;
    (void)patterns(group, "filter");
    (void)patterns(group, "exclude-filter");
}

namespace {

// The configuration's proxy providers as the core reports them. std::map keeps them in name
// order, as "include-all" takes them.
std::map<std::string, json> configured_providers(const json& config, const std::string& base_dir) {
    std::map<std::string, json> providers;
    if (config.contains("proxy-providers") && config["proxy-providers"].is_object()) {
        for (const auto& [name, def] : config["proxy-providers"].items()) {
            if (!def.is_object()) continue;
            std::string type = def.value("type", std::string());
            std::string vehicle = type == "http" ? "HTTP" : type == "inline" ? "Inline" : "File";
            // The core tests a provider's nodes with its health check's URL (none: empty) and
            // accepts every status unless the check names some.
            const json check = def.contains("health-check") && def["health-check"].is_object()
                                   ? def["health-check"]
                                   : json::object();
            json p{{"name", name},
                   {"type", "Proxy"},
                   {"vehicleType", vehicle},
                   {"proxies", provider_proxies(name, def, base_dir)},
                   {"testUrl", text_at(check, "url", "")},
                   {"expectedStatus", text_at(check, "expected-status", "*")},
                   {"updatedAt", provider_updated_at(def, base_dir)}};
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
    return providers;
}

// The group's own members: the ones it names, then (include-all) the file's proxies.
json group_own_members(const json& group, const json& own_nodes) {
    json own_members = json::array();
    if (group.contains("proxies") && group["proxies"].is_array())
        for (const auto& m : group["proxies"])
            if (m.is_string()) own_members.push_back(m);
    if (flag(group, "include-all") || flag(group, "include-all-proxies"))
        for (const auto& proxy : filtered(group, own_nodes)) own_members.push_back(proxy["name"]);
    return own_members;
}

// Its own members, then those of the providers it uses.
json group_all_members(const json& group, const json& own_members,
                       const std::map<std::string, json>& providers) {
    json all = own_members;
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
        std::vector<json> list(p->second["proxies"].begin(), p->second["proxies"].end());
        for (const auto& proxy : filtered(group, list)) all.push_back(proxy["name"]);
    }
    return all;
}

}  // namespace

CoreProxies derive_proxies(const json& config, const std::string& base_dir) {
    CoreProxies out;
    if (!config.is_object()) return out;
    std::unordered_map<std::string, std::size_t> named;  // out.proxies' positions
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
        put_named(out.proxies, named, builtin, node(builtin, types.at(builtin), json::object()));
    }
    json own_nodes = json::array();
    for (const auto& e : own) {
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) continue;
        auto n = node_of(e);
        put_named(out.proxies, named, n["name"].get<std::string>(), n);
        own_nodes.push_back(std::move(n));
    }

    std::map<std::string, json> providers = configured_providers(config, base_dir);
    json group_names = json::array();
    json group_providers = json::object();
    for (const auto& group : groups) {
        if (!group.is_object() || !group.contains("name") || !group["name"].is_string()) continue;
        const std::string name = group["name"];
        const std::string type = type_name(group);
        const json own_members = group_own_members(group, own_nodes);
        const json all = group_all_members(group, own_members, providers);

        const std::string test_url = group.contains("url") && group["url"].is_string()
                                         ? group["url"].get<std::string>()
                                         : std::string("https://www.gstatic.com/generate_204");
        const std::string expected =
            group.contains("expected-status") && group["expected-status"].is_string()
                ? group["expected-status"].get<std::string>()
                : std::string("*");
        json g = node(name, type, group);
        g["all"] = all;
        if (type != "Relay" && type != "LoadBalance" && !all.empty()) g["now"] = all[0];
        if (type == "URLTest" || type == "Fallback") g["fixed"] = "";
        g["hidden"] =
            group.contains("hidden") && group["hidden"].is_boolean() && group["hidden"].get<bool>();
        g["icon"] = group.contains("icon") && group["icon"].is_string() ? group["icon"] : json("");
        if (type == "Selector") {
            g.erase("id");  // a selector reports no id and no test of its own
        } else {
            g["testUrl"] = test_url;
            g["expectedStatus"] = expected;
        }
        put_named(out.proxies, named, name, std::move(g));
        if (!own_members.empty()) {
            group_providers[name] = {{"name", name},
                                     {"type", "Proxy"},
                                     {"vehicleType", "Compatible"},
                                     {"proxies", own_members},  // names; records filled below
                                     {"testUrl", test_url},
                                     {"expectedStatus", expected}};
        }
        if (name != "GLOBAL") group_names.push_back(name);
    }

    // The core's list of every proxy and group, in file order, as GLOBAL and "default" hold it.
    json everything = json::array({"DIRECT", "REJECT"});
    for (const auto& proxy : own_nodes) everything.push_back(proxy["name"]);
    for (const auto& n : group_names) everything.push_back(n);
    if (!named.contains("GLOBAL")) {
        json g = node("GLOBAL", "Selector", json::object());
        g.erase("id");
        g["all"] = everything;
        g["now"] = "DIRECT";
        g["hidden"] = false;
        g["icon"] = "";
        put_named(out.proxies, named, "GLOBAL", std::move(g));
    }

    // A group's own members are the file's proxies and groups, whatever a provider names alike.
    std::map<std::string, json> own_table;
    for (const auto& [name, proxy] : out.proxies.items()) own_table[name] = proxy;
    // Provider proxies are proxies too: GET /proxies lists them beside the file's own.
    for (auto& [pname, p] : providers)
        for (const auto& proxy : p["proxies"])
            put_named(out.proxies, named, proxy["name"].get<std::string>(), proxy);

    const auto records = [&](const json& names) {
        json list = json::array();
        for (const auto& n : names)
            if (auto it = n.is_string() ? own_table.find(n.get<std::string>()) : own_table.end();
                it != own_table.end())
                list.push_back(it->second);
        return list;
    };
    out.providers["default"] = {{"name", "default"},
                                {"type", "Proxy"},
                                {"vehicleType", "Compatible"},
                                {"proxies", records(everything)},
                                {"testUrl", "https://www.gstatic.com/generate_204"},
                                {"expectedStatus", "*"}};
    for (auto& [name, p] : group_providers.items()) {
        p["proxies"] = records(p["proxies"]);
        out.providers[name] = p;
    }
    for (auto& [name, p] : providers) out.providers[name] = p;
    follow_current_nodes(out.proxies);
    return out;
}

void follow_current_nodes(json& proxies) {
    const auto udp_of = [&](const json& group) {
        const json* at = &group;
        for (int depth = 0; depth < 8 && at->contains("now"); ++depth) {
            auto next = proxies.find(at->at("now").get<std::string>());
            if (next == proxies.end()) return false;
            at = &*next;
        }
        return at->value("udp", false);
    };
    for (auto& [name, p] : proxies.items())
        if (p.contains("now") && p["now"].is_string()) p["udp"] = udp_of(p);
}

}  // namespace standin
