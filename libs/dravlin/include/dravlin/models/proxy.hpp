// Proxies and proxy groups as the core describes them (GET /proxies, /group, and the
// proxies inside a provider).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json_reader.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/json_writer.hpp"
#include "dravlin/models/open_enum.hpp"

namespace dravlin::models {

struct ProxyTypeTraits {
    enum class Kind {
        Direct,
        Reject,
        RejectDrop,
        Compatible,
        Pass,
        PassRule,
        Dns,
        Shadowsocks,
        ShadowsocksR,
        Snell,
        Socks5,
        Http,
        Vmess,
        Vless,
        Trojan,
        Hysteria,
        Hysteria2,
        WireGuard,
        Tuic,
        Ssh,
        Mieru,
        Masque,
        AnyTLS,
        Relay,
        Sudoku,
        TrustTunnel,
        OpenVPN,
        Tailscale,
        GostRelay,
        Selector,
        Fallback,
        URLTest,
        LoadBalance,
        Other
    };
    static constexpr std::array<std::string_view, 33> names{
        "Direct",   "Reject",      "RejectDrop",   "Compatible", "Pass",      "PassRule",
        "Dns",      "Shadowsocks", "ShadowsocksR", "Snell",      "Socks5",    "Http",
        "Vmess",    "Vless",       "Trojan",       "Hysteria",   "Hysteria2", "WireGuard",
        "Tuic",     "Ssh",         "Mieru",        "Masque",     "AnyTLS",    "Relay",
        "Sudoku",   "TrustTunnel", "OpenVPN",      "Tailscale",  "GostRelay", "Selector",
        "Fallback", "URLTest",     "LoadBalance"};
};
using ProxyType = OpenEnum<ProxyTypeTraits>;

struct DelayHistory {
    std::string time;  // as the core sent it; never parsed
    std::uint16_t delay = 0;

    friend bool operator==(const DelayHistory&, const DelayHistory&) = default;
};

// A proxy's state for one test URL.
struct Extra {
    bool alive = false;
    std::vector<DelayHistory> history;

    friend bool operator==(const Extra&, const Extra&) = default;
};

struct Proxy {
    std::optional<std::vector<std::string>> all;
    std::optional<std::string> expected_status;
    std::optional<std::string> fixed;
    std::optional<bool> hidden;
    std::optional<std::string> icon;
    std::optional<std::string> now;
    std::optional<std::string> test_url;
    std::optional<std::string> id;
    bool alive = false;
    std::vector<DelayHistory> history;
    json::KeyedMap<Extra> extra;  // test URL -> state
    std::string name;
    bool udp = false;
    bool uot = false;
    ProxyType type;
    bool xudp = false;
    bool tfo = false;
    bool mptcp = false;
    bool smux = false;
    std::string interface;
    std::string dialer_proxy;
    std::int32_t routing_mark = 0;
    std::string provider_name;
    json::ExtraFields extra_fields;

    friend bool operator==(const Proxy&, const Proxy&) = default;
};

// GET /proxies: proxy name -> proxy.
struct Proxies {
    json::KeyedMap<Proxy> proxies;
    friend bool operator==(const Proxies&, const Proxies&) = default;
};

// What a list of proxies shows of one proxy. It is read from the same replies with the
// same checks as `Proxy`, so a member of the wrong type fails with the same text, but the
// members left out here are only checked, never kept.
struct ShownProxy {
    std::optional<std::vector<std::string>> all;
    std::optional<std::string> fixed;
    std::optional<bool> hidden;
    std::optional<std::string> icon;
    std::optional<std::string> now;
    std::optional<std::string> test_url;
    std::optional<std::string> id;
    std::vector<DelayHistory> history;
    ProxyType type;
    bool udp = false;
    bool xudp = false;
    bool tfo = false;
    bool mptcp = false;
    bool smux = false;

    friend bool operator==(const ShownProxy&, const ShownProxy&) = default;
};

// GET /proxies as a list shows it: the names and proxies in the reply's order. A name the
// core repeats stays at each place; the last one counts.
struct ShownProxies {
    std::vector<std::pair<std::string, ShownProxy>> proxies;
    friend bool operator==(const ShownProxies&, const ShownProxies&) = default;
};

// GET /group: the groups in the core's order.
struct Groups {
    std::vector<Proxy> proxies;
    friend bool operator==(const Groups&, const Groups&) = default;
};

// Inside a proxy object's "{": its members, up to (not including) the "}".
base::Result<Proxy> read_proxy(base::json::Reader& r);
// One proxy value: must be an object.
base::Result<Proxy> read_proxy_object(base::json::Reader& r);
inline base::Result<Proxy> read_proxy_map(base::json::Reader& r) {
    return read_proxy_object(r);
}
// A JSON array of proxy objects.
base::Result<std::vector<Proxy>> read_proxy_list(base::json::Reader& r);
// A JSON object of proxy name -> proxy object.
base::Result<json::KeyedMap<Proxy>> read_proxies(base::json::Reader& r);
// A JSON array of delay samples.
base::Result<std::vector<DelayHistory>> read_delay_history(base::json::Reader& r);

// Whole reply bodies.
base::Result<Proxies> read_proxies_body(std::string_view body);
base::Result<Groups> read_groups_body(std::string_view body);
base::Result<Proxy> read_proxy_body(std::string_view body);
// The reply of GET /proxies, refused exactly where `read_proxies_body` refuses it.
base::Result<ShownProxies> read_shown_proxies_body(std::string_view body);

// Interface forms.
void serialize_proxy(json::Writer& w, const Proxy& proxy);
// Members of the object being written: "history", "proxies" and "type".
void serialize_delay_history(json::Writer& w, const std::vector<DelayHistory>& history);
void serialize_proxy_list(json::Writer& w, const std::vector<Proxy>& proxies);
void serialize_proxy_type(json::Writer& w, const ProxyType& type);

std::string write_proxy(const Proxy& proxy);
std::string write_proxies(const Proxies& proxies);
std::string write_groups(const Groups& groups);

}  // namespace dravlin::models
