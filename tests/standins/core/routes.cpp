// The controller's REST routes, answered as the core's router answers them: an unknown
// path is the router's plain-text 404, a known path with another method 405, and each
// handler's errors the core's {"message"} bodies.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "base/text.hpp"
#include "check.hpp"
#include "state.hpp"

namespace standin {

namespace {

const char* const kBodyInvalid = "Body invalid";
const char* const kNotFound = "Resource not found";
const char* const kTimeout = "Timeout";
const char* const kDefaultTestUrl = "https://www.gstatic.com/generate_204";

Script no_content() {
    Script s;
    s.status = 204;
    return s;
}

Script plain(unsigned status, std::string body) {
    Script s;
    s.status = status;
    s.body = std::move(body);
    s.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"X-Content-Type-Options", "nosniff"}};
    return s;
}

// The value at `key` of an object, or null.
const json& at(const json& j, const char* key) {
    static const json none;
    return j.is_object() && j.contains(key) ? j[key] : none;
}

std::int64_t int_or(const json& j, const char* key, std::int64_t fallback) {
    const json& v = at(j, key);
    return v.is_number_integer() ? v.get<std::int64_t>() : fallback;
}

bool bool_or(const json& j, const char* key, bool fallback) {
    const json& v = at(j, key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

std::string string_or(const json& j, const char* key, std::string fallback) {
    const json& v = at(j, key);
    return v.is_string() ? v.get<std::string>() : fallback;
}

// A setting as PATCH /configs left it, else as the loaded file has it.
const json& setting(const char* key) {
    if (g.patched.contains(key)) return g.patched[key];
    return at(g.config, key);
}

std::string tun_stack(std::string s) {
    s = base::text::ascii_lower(s);
    if (s == "system") return "System";
    if (s == "mixed") return "Mixed";
    return "gVisor";
}

// The file's tun section with what PATCH /configs changed in it.
json tun_settings() {
    json tun_in = setting("tun").is_object() ? setting("tun") : json::object();
    if (g.patched.contains("tun") && at(g.config, "tun").is_object()) {
        tun_in = at(g.config, "tun");
        for (auto& [k, v] : g.patched["tun"].items()) tun_in[k] = v;
    }
    return tun_in;
}

json general() {
    const auto num = [](const char* key) {
        const json& v = setting(key);
        return v.is_number_integer() ? v.get<std::int64_t>() : 0;
    };
    const auto flag = [](const char* key, bool fallback) {
        const json& v = setting(key);
        return v.is_boolean() ? v.get<bool>() : fallback;
    };
    const auto text = [](const char* key, const char* fallback) {
        const json& v = setting(key);
        return v.is_string() ? v.get<std::string>() : std::string(fallback);
    };
    // Lists the file leaves out are Go's nil slices: null.
    const auto list = [](const char* key, json fallback = nullptr) {
        const json& v = setting(key);
        return v.is_array() ? v : fallback;
    };
    const json tun_in = tun_settings();
    json tun{
        {"enable", bool_or(tun_in, "enable", false) && !g.tun_refused},
        {"device", string_or(tun_in, "device", "")},
        {"stack", tun_stack(string_or(tun_in, "stack", "gvisor"))},
        {"dns-hijack", at(tun_in, "dns-hijack").is_array() ? tun_in["dns-hijack"] : json::array()},
        {"auto-route", bool_or(tun_in, "auto-route", false)},
        {"auto-detect-interface", bool_or(tun_in, "auto-detect-interface", false)},
        {"mtu", int_or(tun_in, "mtu", 9000)},
        {"strict-route", bool_or(tun_in, "strict-route", false)},
        {"file-descriptor", int_or(tun_in, "file-descriptor", 0)}};
    json geox = setting("geox-url").is_object() ? setting("geox-url") : json::object();
    std::string mode = base::text::ascii_lower(text("mode", "rule"));
    return json{
        {"port", num("port")},
        {"socks-port", num("socks-port")},
        {"redir-port", num("redir-port")},
        {"tproxy-port", num("tproxy-port")},
        {"mixed-port", g.mixed_port},
        {"tun", tun},
        {"tuic-server",
         {{"enable", false}, {"listen", ""}, {"certificate", ""}, {"private-key", ""}}},
        {"ss-config", ""},
        {"vmess-config", ""},
        {"authentication", list("authentication")},
        {"skip-auth-prefixes", list("skip-auth-prefixes")},
        {"lan-allowed-ips", list("lan-allowed-ips", json::array({"0.0.0.0/0", "::/0"}))},
        {"lan-disallowed-ips", list("lan-disallowed-ips")},
        {"allow-lan", flag("allow-lan", false)},
        {"bind-address", text("bind-address", "*")},
        {"inbound-tfo", flag("inbound-tfo", false)},
        {"inbound-mptcp", flag("inbound-mptcp", false)},
        {"mode", mode},
        {"unified-delay", flag("unified-delay", false)},
        {"log-level", base::text::ascii_lower(text("log-level", "info"))},
        {"ipv6", flag("ipv6", true)},
        {"interface-name", text("interface-name", "")},
        {"routing-mark", num("routing-mark")},
        {"geox-url",
         {{"geo-ip",
           string_or(
               geox, "geoip",
               "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.dat")},
          {"mmdb", string_or(geox, "mmdb",
                             "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/"
                             "country.mmdb")},
          {"asn",
           string_or(
               geox, "asn",
               "https://github.com/xishang0128/geoip/releases/download/latest/GeoLite2-ASN.mmdb")},
          {"geo-site", string_or(geox, "geosite",
                                 "https://github.com/MetaCubeX/meta-rules-dat/releases/download/"
                                 "latest/geosite.dat")}}},
        {"geo-auto-update", flag("geo-auto-update", false)},
        {"geo-update-interval", setting("geo-update-interval").is_number_integer()
                                    ? setting("geo-update-interval").get<std::int64_t>()
                                    : 24},
        {"geodata-mode", flag("geodata-mode", false)},
        {"geodata-loader", text("geodata-loader", "memconservative")},
        {"geosite-matcher", text("geosite-matcher", "succinct")},
        {"tcp-concurrent", flag("tcp-concurrent", false)},
        {"find-process-mode", text("find-process-mode", "strict")},
        {"sniffing",
         at(setting("sniffer"), "enable").is_boolean() && setting("sniffer")["enable"].get<bool>()},
        {"global-client-fingerprint", text("global-client-fingerprint", "")},
        {"global-ua", text("global-ua", ("ruruv.meta/" + g.version).c_str())},
        {"etag-support", flag("etag-support", true)},
        {"keep-alive-idle", num("keep-alive-idle")},
        {"keep-alive-interval", num("keep-alive-interval")},
        {"disable-keep-alive", flag("disable-keep-alive", false)}};
}

// Rebinds the mixed port; a port the core cannot take is logged and left off, as the core does.
void remake_mixed(int port) {
    if (port == g.mixed_port) return;
    if (bind_mixed(port, relay_port(g.loaded))) {
        g.mixed_port = port > 0 ? port : 0;
        if (port > 0)
            log_line("info",
                     fmt::format("Mixed(http+socks) proxy listening at: 127.0.0.1:{}", port));
        return;
    }
    log_line("error", fmt::format("Start Mixed(http+socks) server error: listen tcp "
                                  "127.0.0.1:{}: bind: address already in use",
                                  port));
    bind_mixed(0, 0);
    g.mixed_port = 0;
}

}  // namespace

// A core that may not open a TUN device logs why and runs on without TUN, which its
// /configs then reports off; each new attempt to enable it is refused again.
void remake_tun() {
    const bool wanted = bool_or(tun_settings(), "enable", false);
    const auto control = g.loaded.find("x-standin-tun");
    g.tun_refused = wanted && control != g.loaded.end() && control->second == "refuse";
    if (g.tun_refused)
        log_line("error",
                 "Start TUN listening error: configure tun interface: operation not permitted");
}

namespace {

Script put_configs(const std::string& query, const std::string& body) {
    json req = json::parse(body, nullptr, false);
    if (!req.is_object()) return error_reply(400, kBodyInvalid);
    const std::string payload = string_or(req, "payload", "");
    std::string path = string_or(req, "path", "");
    std::string text;
    if (!payload.empty()) {
        text = payload;
    } else {
        if (path.empty()) path = g.config_path;
        if (path.empty() || path.front() != '/')
            return error_reply(400, "path is not a absolute path");
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            return error_reply(400, "stat " + path + ": no such file or directory");
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
        if (text.empty()) return error_reply(400, "configuration file " + path + " is empty");
    }
    auto keys = top_level_keys(text);
    if (keys.contains("x-standin-reload") && keys["x-standin-reload"] == "reject")
        return error_reply(400, "reload refused by the stand-in");
    Parsed parsed = parse_config_text(text);
    if (parsed.error) return error_reply(400, *parsed.error);
    if (auto refused = check_config(parsed.config, g.home)) return error_reply(400, *refused);
    const auto began = std::chrono::steady_clock::now();
    log_line("info", "Start initial configuration in progress");
    g.loaded = std::move(keys);
    g.loaded_path = payload.empty() ? path : std::string();
    g.patched = json::object();
    load_proxies(parsed.config, g.home);
    log_line("info", fmt::format("Initial configuration complete, total time: {}ms",
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - began)
                                     .count()));
    // Without force the inbound listeners stay as they are; TUN is made again either way.
    if (query_value(query, "force") == "true")
        remake_mixed(static_cast<int>(int_or(parsed.config, "mixed-port", 0)));
    remake_tun();
    return no_content();
}

Script patch_configs(const std::string& body) {
    json req = json::parse(body, nullptr, false);
    if (req.is_null()) return no_content();  // Go decodes null into a record as nothing
    if (!req.is_object()) return error_reply(400, kBodyInvalid);
    static const std::vector<std::string> ports = {"port", "socks-port", "redir-port",
                                                   "tproxy-port", "mixed-port"};
    static const std::vector<std::string> flags = {"allow-lan",      "ipv6",        "sniffing",
                                                   "tcp-concurrent", "inbound-tfo", "inbound-mptcp",
                                                   "unified-delay"};
    static const std::vector<std::string> modes = {"rule", "global", "direct"};
    static const std::vector<std::string> levels = {"debug", "info", "warning", "error", "silent"};
    const auto in = [](const std::vector<std::string>& set, const std::string& v) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    for (auto& [k, v] : req.items()) {
        bool ok = true;
        if (in(ports, k)) ok = v.is_number_integer();
        if (in(flags, k)) ok = v.is_boolean();
        if (k == "mode")
            ok = v.is_string() && in(modes, base::text::ascii_lower(v.get<std::string>()));
        if (k == "log-level")
            ok = v.is_string() && in(levels, base::text::ascii_lower(v.get<std::string>()));
        if (k == "tun") ok = v.is_object();
        if (k == "bind-address" || k == "interface-name") ok = v.is_string();
        if (!ok) return error_reply(400, kBodyInvalid);
    }
    for (auto& [k, v] : req.items()) {
        if (k == "tun" && g.patched.contains("tun")) {
            for (auto& [tk, tv] : v.items()) g.patched["tun"][tk] = tv;
        } else {
            g.patched[k] = v;
        }
    }
    if (req.contains("mixed-port")) remake_mixed(req["mixed-port"].get<int>());
    if (req.contains("tun")) remake_tun();
    return no_content();
}

json* find_proxy(const std::string& name) {
    if (!g.proxies || !g.proxies->proxies.contains(name)) return nullptr;
    return &g.proxies->proxies[name];
}

bool is_group(const json& p) {
    return p.contains("all");
}

// The stand-in's delay for a proxy: the file's "x-standin-delay" for it (a number, or
// "error" for a failing test), else 100 ms; REJECT fails; a group answers for its choice.
std::optional<int> delay_of(const std::string& name, int depth = 0) {
    if (name == "REJECT" || name == "REJECT-DROP") return std::nullopt;
    const json* p = find_proxy(name);
    if (p && is_group(*p) && depth < 8) {
        std::string now = string_or(*p, "now", "");
        if (now.empty() && !(*p)["all"].empty()) now = (*p)["all"][0].get<std::string>();
        return now.empty() ? std::nullopt : delay_of(now, depth + 1);
    }
    for (const auto& def : at(g.config, "proxies")) {
        if (!def.is_object() || at(def, "name") != name) continue;
        const json& d = at(def, "x-standin-delay");
        if (d.is_number_integer()) return d.get<int>();
        if (d.is_string() && d.get<std::string>() == "error") return std::nullopt;
    }
    return 100;
}

// Go's strconv.ParseInt(text, 10, bits).
std::optional<long long> parse_int(const std::string& text, int bits) {
    long long v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+') ++b;
    auto [ptr, ec] = std::from_chars(b, e, v);
    if (text.empty() || ec != std::errc() || ptr != e) return std::nullopt;
    const long long limit = 1LL << (bits - 1);
    if (v < -limit || v >= limit) return std::nullopt;
    return v;
}

// "200/302-399": the statuses a test accepts; empty accepts all; nothing for a bad text.
std::optional<std::vector<std::pair<int, int>>> parse_expected(const std::string& text) {
    std::vector<std::pair<int, int>> out;
    if (text.empty()) return out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto slash = text.find('/', start);
        std::string part =
            text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        auto dash = part.find('-');
        auto lo = parse_int(part.substr(0, dash), 17);
        auto hi = dash == std::string::npos ? lo : parse_int(part.substr(dash + 1), 17);
        if (!lo || !hi || *lo < 0 || *hi < *lo) return std::nullopt;
        out.emplace_back(static_cast<int>(*lo), static_cast<int>(*hi));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// The stand-in's test URLs all answer 204.
bool accepts(const std::vector<std::pair<int, int>>& ranges) {
    if (ranges.empty()) return true;
    return std::any_of(ranges.begin(), ranges.end(),
                       [](auto r) { return r.first <= 204 && 204 <= r.second; });
}

void record_delay(const std::string& name, const std::string& url, int delay) {
    json* p = find_proxy(name);
    if (!p) return;
    json entry{{"time", now_rfc3339()}, {"delay", delay}};
    auto& history = (*p)["history"];
    history.push_back(entry);
    if (history.size() > 10) history.erase(history.begin());
    auto& extra = (*p)["extra"];
    if (!extra.contains(url)) extra[url] = {{"history", json::array()}};
    extra[url]["history"].push_back(entry);
    proxies_changed();
}

Script delay_reply(const std::string& name, const std::string& query, bool keep) {
    auto timeout = parse_int(query_value(query, "timeout").value_or(""), 16);
    if (!timeout) return error_reply(400, kBodyInvalid);
    auto expected = parse_expected(query_value(query, "expected").value_or(""));
    if (!expected) return error_reply(400, kBodyInvalid);
    const std::string url = query_value(query, "url").value_or("");
    auto delay = delay_of(name);
    if (delay && *delay >= *timeout) return error_reply(504, kTimeout);
    if (!delay || url.empty() || !accepts(*expected)) {
        if (keep) record_delay(name, url, 0);
        return error_reply(503, "An error occurred in the delay test");
    }
    if (keep) record_delay(name, url, *delay);
    return json_reply_of(200, {{"delay", *delay}}, true);
}

Script put_proxy(const std::string& name, const std::string& body) {
    json* p = find_proxy(name);
    if (!p) return error_reply(404, kNotFound);
    json req = json::parse(body, nullptr, false);
    if (!req.is_object() || !at(req, "name").is_string()) return error_reply(400, kBodyInvalid);
    const std::string type = string_or(*p, "type", "");
    if (type != "Selector" && type != "URLTest" && type != "Fallback")
        return error_reply(400, "Must be a Selector");
    const std::string member = req["name"];
    const auto& all = (*p)["all"];
    if (std::find(all.begin(), all.end(), json(member)) == all.end())
        return error_reply(400, "Selector update error: proxy not exist");
    (*p)["now"] = member;
    if (type != "Selector") (*p)["fixed"] = member;
    follow_current_nodes(g.proxies->proxies);
    proxies_changed();
    return no_content();
}

// Only an automatic group has a pin to release; a selector's choice is no pin.
Script unfix_proxy(const std::string& name) {
    json* p = find_proxy(name);
    if (!p) return error_reply(404, kNotFound);
    const std::string type = string_or(*p, "type", "");
    if (type != "URLTest" && type != "Fallback" && type != "LoadBalance")
        return error_reply(400, kBodyInvalid);
    if (p->contains("fixed")) (*p)["fixed"] = "";
    proxies_changed();
    return no_content();
}

Script group_delay(const std::string& name, const std::string& query) {
    json* p = find_proxy(name);
    if (!p || !is_group(*p)) return error_reply(404, kNotFound);
    auto timeout = parse_int(query_value(query, "timeout").value_or(""), 32);
    if (!timeout) return error_reply(400, kBodyInvalid);
    auto expected = parse_expected(query_value(query, "expected").value_or(""));
    if (!expected) return error_reply(400, kBodyInvalid);
    const std::string url = query_value(query, "url").value_or("");
    if (p->contains("fixed")) (*p)["fixed"] = "";
    json out = json::object();
    for (const auto& m : json((*p)["all"])) {
        const std::string member = m;
        auto delay = delay_of(member);
        if (!delay || *delay >= *timeout || url.empty() || !accepts(*expected)) continue;
        out[member] = *delay;
        record_delay(member, url, *delay);
    }
    proxies_changed();
    if (out.empty()) return error_reply(504, kTimeout);
    return json_reply_of(200, out, true);
}

json* find_provider(const std::string& name) {
    if (!g.proxies || !g.proxies->providers.contains(name)) return nullptr;
    return &g.proxies->providers[name];
}

// A route of the router: its method, its pattern ("{x}" is one escaped segment), its
// handler taking the decoded parameters.
using Params = std::vector<std::string>;
struct Route {
    const char* method;
    const char* pattern;
    std::function<Script(const Params&, const std::string& query, const std::string& body)> run;
};

std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 1;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        out.push_back(
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

std::optional<Params> match(const std::string& pattern, const std::vector<std::string>& path) {
    auto pat = segments(pattern);
    if (pattern == std::string("/")) pat.clear();
    if (pat.size() != path.size()) return std::nullopt;
    Params params;
    for (std::size_t i = 0; i < pat.size(); ++i) {
        if (!pat[i].empty() && pat[i].front() == '{') {
            if (path[i].empty()) return std::nullopt;
            params.push_back(percent_decoded(path[i]));
        } else if (pat[i] != path[i]) {
            return std::nullopt;
        }
    }
    return params;
}

const std::vector<Route>& routes() {
    static const std::vector<Route> table = {
        {"GET", "/",
         [](auto&, auto&, auto&) {
             return json_reply_of(200, {{"hello", "mihomo"}}, true);
         }},
        {"GET", "/version",
         [](auto&, auto&, auto&) {
             return json_reply_of(200, {{"meta", true}, {"version", g.version}}, true);
         }},
        {"GET", "/configs",
         [](auto&, auto&, auto&) { return json_reply_of(200, general(), false); }},
        {"PUT", "/configs", [](auto&, auto& q, auto& b) { return put_configs(q, b); }},
        {"PATCH", "/configs", [](auto&, auto&, auto& b) { return patch_configs(b); }},
        {"POST", "/configs/geo",
         [](auto&, auto&, auto&) {
             return error_reply(500,
                                "can't download GeoIP: Get \"https://github.com/MetaCubeX/"
                                "meta-rules-dat/releases/download/latest/geoip.dat\": dial "
                                "tcp: lookup github.com: no such host");
         }},
        {"GET", "/proxies",
         [](auto&, auto&, auto&) {
             if (!g.proxies_text) {
                 json body{{"proxies", g.proxies ? g.proxies->proxies : json::object()}};
                 g.proxies_text = go_json(body, true);
             }
             Script s = json_reply_of(200, nullptr, true);
             s.body = *g.proxies_text;
             return s;
         }},
        {"GET", "/proxies/{name}/delay",
         [](auto& p, auto& q, auto&) {
             if (!find_proxy(p[0])) return error_reply(404, kNotFound);
             return delay_reply(p[0], q, true);
         }},
        {"GET", "/proxies/{name}",
         [](auto& p, auto&, auto&) {
             json* proxy = find_proxy(p[0]);
             return proxy ? json_reply_of(200, *proxy, true) : error_reply(404, kNotFound);
         }},
        {"PUT", "/proxies/{name}", [](auto& p, auto&, auto& b) { return put_proxy(p[0], b); }},
        {"DELETE", "/proxies/{name}", [](auto& p, auto&, auto&) { return unfix_proxy(p[0]); }},
        {"GET", "/group",
         [](auto&, auto&, auto&) {
             json list = json::array();
             if (g.proxies) {
                 std::map<std::string, json> groups;  // the core's map order is random
                 for (auto& [name, p] : g.proxies->proxies.items())
                     if (is_group(p)) groups[name] = p;
                 for (auto& [name, p] : groups) list.push_back(p);
             }
             return json_reply_of(200, {{"proxies", list}}, true);
         }},
        {"GET", "/group/{name}/delay",
         [](auto& p, auto& q, auto&) { return group_delay(p[0], q); }},
        {"GET", "/group/{name}",
         [](auto& p, auto&, auto&) {
             json* proxy = find_proxy(p[0]);
             return proxy && is_group(*proxy) ? json_reply_of(200, *proxy, true)
                                              : error_reply(404, kNotFound);
         }},
        {"GET", "/rules",
         [](auto&, auto&, auto&) {
             return json_reply_of(200, {{"rules", g.rules.rules}}, false);
         }},
        {"GET", "/connections",
         [](auto&, auto&, auto&) { return json_reply_of(200, connections_snapshot(), false); }},
        {"DELETE", "/connections",
         [](auto&, auto&, auto&) {
             close_connections("");
             return no_content();
         }},
        {"DELETE", "/connections/{id}",
         [](auto& p, auto&, auto&) {
             close_connections(p[0]);
             return no_content();
         }},
        {"GET", "/providers/proxies",
         [](auto&, auto&, auto&) {
             if (!g.providers_text) {
                 json body{{"providers", g.proxies ? g.proxies->providers : json::object()}};
                 g.providers_text = go_json(body, true);
             }
             Script s = json_reply_of(200, nullptr, true);
             s.body = *g.providers_text;
             return s;
         }},
        {"GET", "/providers/proxies/{provider}/healthcheck",
         [](auto& p, auto&, auto&) {
             return find_provider(p[0]) ? no_content() : error_reply(404, kNotFound);
         }},
        {"GET", "/providers/proxies/{provider}/{name}/healthcheck",
         [](auto& p, auto& q, auto&) {
             json* provider = find_provider(p[0]);
             if (!provider) return error_reply(404, kNotFound);
             for (const auto& proxy : (*provider)["proxies"])
                 if (proxy["name"] == p[1]) return delay_reply(p[1], q, true);
             return error_reply(404, kNotFound);
         }},
        {"GET", "/providers/proxies/{provider}/{name}",
         [](auto& p, auto&, auto&) {
             json* provider = find_provider(p[0]);
             if (!provider) return error_reply(404, kNotFound);
             for (const auto& proxy : (*provider)["proxies"])
                 if (proxy["name"] == p[1]) return json_reply_of(200, proxy, true);
             return error_reply(404, kNotFound);
         }},
        {"GET", "/providers/proxies/{provider}",
         [](auto& p, auto&, auto&) {
             json* provider = find_provider(p[0]);
             return provider ? json_reply_of(200, *provider, true) : error_reply(404, kNotFound);
         }},
        {"PUT", "/providers/proxies/{provider}",
         [](auto& p, auto&, auto&) {
             json* provider = find_provider(p[0]);
             if (!provider) return error_reply(404, kNotFound);
             if (provider->contains("updatedAt")) {
                 (*provider)["updatedAt"] = now_rfc3339();
                 proxies_changed();
             }
             return no_content();
         }},
        {"GET", "/providers/rules",
         [](auto&, auto&, auto&) {
             return json_reply_of(200, {{"providers", g.rules.providers}}, true);
         }},
        {"PUT", "/providers/rules/{name}",
         [](auto& p, auto&, auto&) {
             if (!g.rules.providers.contains(p[0])) return error_reply(404, kNotFound);
             g.rules.providers[p[0]]["updatedAt"] = now_rfc3339();
             return no_content();
         }},
        {"POST", "/cache/fakeip/flush", [](auto&, auto&, auto&) { return no_content(); }},
        {"POST", "/cache/dns/flush", [](auto&, auto&, auto&) { return no_content(); }},
        {"GET", "/dns/query",
         [](auto&, auto& q, auto&) {
             const std::string name = query_value(q, "name").value_or("");
             if (name.empty()) return error_reply(400, kBodyInvalid);
             return error_reply(500, "dns: no nameserver reachable offline for " + name);
         }},
        {"POST", "/restart",
         [](auto&, auto&, auto&) {
             return json_reply_of(200, {{"status", "ok"}}, true);
         }},
        {"POST", "/upgrade",
         [](auto&, auto&, auto&) {
             return error_reply(500,
                                "get latest version: Get \"https://github.com/MetaCubeX/"
                                "mihomo/releases/latest\": dial tcp: lookup github.com: no "
                                "such host");
         }},
        {"POST", "/upgrade/ui",
         [](auto&, auto&, auto&) { return error_reply(500, "external UI path not configured"); }},
        {"POST", "/upgrade/geo",
         [](auto&, auto&, auto&) {
             return error_reply(500,
                                "can't download GeoIP: Get \"https://github.com/MetaCubeX/"
                                "meta-rules-dat/releases/download/latest/geoip.dat\": dial "
                                "tcp: lookup github.com: no such host");
         }},
        // Answered as streams; without an upgrade they are handled before the router.
        {"GET", "/traffic", [](auto&, auto&, auto&) { return no_content(); }},
        {"GET", "/memory", [](auto&, auto&, auto&) { return no_content(); }},
        {"GET", "/logs", [](auto&, auto&, auto&) { return no_content(); }},
    };
    return table;
}

}  // namespace

Script route(const std::string& method, const std::string& raw_path, const std::string& query,
             const std::string& body) {
    std::string path = raw_path;
    // A mounted router's "/" takes the path with and without its trailing slash.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto parts = path == "/" ? std::vector<std::string>{} : segments(path);
    std::vector<std::string> allowed;
    for (const auto& r : routes()) {
        auto params = match(r.pattern, parts);
        if (!params) continue;
        // An older core has no DNS cache flush.
        if (std::string_view(r.pattern) == "/cache/dns/flush" && !g.dns_flush) continue;
        if (method != r.method) {
            if (std::find(allowed.begin(), allowed.end(), r.method) == allowed.end())
                allowed.emplace_back(r.method);
            continue;
        }
        return r.run(*params, query, body);
    }
    if (!allowed.empty()) {
        // The router names each method the path takes, one header each.
        Script s = plain(405, "");
        for (const auto& m : allowed) s.headers.emplace_back("Allow", m);
        return s;
    }
    return plain(404, "404 page not found\n");
}

std::string go_json(const json& value, bool sorted) {
    const std::string text = sorted ? nlohmann::json(value).dump(
                                          -1, ' ', false, nlohmann::json::error_handler_t::replace)
                                    : value.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
            out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    out += '\n';
    return out;
}

Script json_reply_of(unsigned status, const json& body, bool sorted) {
    Script s;
    s.status = status;
    s.body = go_json(body, sorted);
    s.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Vary", "Origin"}};
    return s;
}

Script error_reply(unsigned status, const std::string& message) {
    return json_reply_of(status, {{"message", message}}, false);
}

}  // namespace standin
