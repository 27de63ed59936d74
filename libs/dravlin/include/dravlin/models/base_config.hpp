// The core's running configuration, the reply of GET /configs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/models/shape.hpp"
#include "dravlin/models/tuic_server.hpp"
#include "dravlin/models/tun_config.hpp"

namespace dravlin::models {

enum class ProxyMode { Rule, Global, Direct };
enum class CoreLogLevel { Debug, Info, Warning, Error, Silent };
enum class FindProcessMode { Strict, Always, Off };

// The spelling the interface receives.
std::string_view name(ProxyMode mode);
std::string_view name(CoreLogLevel level);
std::string_view name(FindProcessMode mode);

struct GeoXUrl {
    std::string geo_ip;
    std::string mmdb;
    std::string asn;
    std::string geo_site;

    friend bool operator==(const GeoXUrl&, const GeoXUrl&) = default;
};

struct BaseConfig {
    std::uint16_t port = 0;
    std::uint16_t socks_port = 0;
    std::uint16_t redir_port = 0;
    std::uint16_t tproxy_port = 0;
    std::uint16_t mixed_port = 0;
    TunConfig tun;
    TuicServer tuic_server;
    std::string ss_config;
    std::string vmess_config;
    std::optional<std::vector<std::string>> authentication;
    std::optional<std::vector<std::string>> skip_auth_prefixes;
    std::optional<std::vector<std::string>> lan_allowed_ips;
    std::optional<std::vector<std::string>> lan_disallowed_ips;
    bool allow_lan = false;
    std::string bind_address;
    bool inbound_tfo = false;
    bool inbound_mptcp = false;
    ProxyMode mode = ProxyMode::Rule;
    bool unified_delay = false;
    CoreLogLevel log_level = CoreLogLevel::Info;
    bool ipv6 = false;
    std::string interface_name;
    std::int64_t routing_mark = 0;
    GeoXUrl geox_url;
    bool geo_auto_update = false;
    std::int64_t geo_update_interval = 0;
    bool geodata_mode = false;
    std::string geodata_loader;
    std::string geosite_matcher;
    bool tcp_concurrent = false;
    FindProcessMode find_process_mode = FindProcessMode::Off;
    bool sniffing = false;
    std::string global_ua;
    bool etag_support = false;
    std::int64_t keep_alive_interval = 0;
    std::int64_t keep_alive_idle = 0;
    bool disable_keep_alive = false;
    json::ExtraFields extra;

    friend bool operator==(const BaseConfig&, const BaseConfig&) = default;
};

// The whole reply body: one object, white space around it allowed.
base::Result<BaseConfig> read_base_config(std::string_view body);
// The interface form: compact JSON with camelCase keys.
std::string write_base_config(const BaseConfig& config);

// The interface forms' shapes, from the tables that write them.
template <>
Shape shape_of<BaseConfig>();

}  // namespace dravlin::models
