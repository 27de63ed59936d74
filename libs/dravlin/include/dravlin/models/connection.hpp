// The core's connection snapshot (GET /connections) and each connection's metadata.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_reader.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/json_writer.hpp"
#include "dravlin/models/open_enum.hpp"
#include "dravlin/models/shape.hpp"

namespace dravlin::models {

struct ConnectionNetworkTraits {
    enum class Kind { Tcp, Udp, All, Other };
    static constexpr std::array<std::string_view, 3> names{"tcp", "udp", "all"};
};
using ConnectionNetwork = OpenEnum<ConnectionNetworkTraits>;

struct ConnectionTypeTraits {
    enum class Kind {
        HTTP,
        HTTPS,
        Socks4,
        Socks5,
        ShadowSocks,
        Snell,
        Vmess,
        Vless,
        Redir,
        TProxy,
        Trojan,
        Tunnel,
        Tun,
        Tuic,
        Hysteria2,
        AnyTLS,
        Mieru,
        Sudoku,
        TrustTunnel,
        Inner,
        Other
    };
    static constexpr auto names = std::to_array<std::string_view>(
        {"HTTP",      "HTTPS",  "Socks4", "Socks5", "ShadowSocks", "Snell", "Vmess",
         "Vless",     "Redir",  "TProxy", "Trojan", "Tunnel",      "Tun",   "Tuic",
         "Hysteria2", "AnyTLS", "Mieru",  "Sudoku", "TrustTunnel", "Inner"});
};
using ConnectionType = OpenEnum<ConnectionTypeTraits>;

struct DnsModeTraits {
    enum class Kind { Normal, FakeIp, RedirHost, Hosts, Other };
    static constexpr std::array<std::string_view, 4> names{"normal", "fake-ip", "redir-host",
                                                           "hosts"};
};
using DnsMode = OpenEnum<DnsModeTraits>;

struct ConnectionMetaData {
    ConnectionNetwork network;
    ConnectionType type;
    std::string source_ip;
    std::string destination_ip;
    std::optional<std::vector<std::string>> source_geo_ip;
    std::optional<std::vector<std::string>> destination_geo_ip;
    std::string source_ip_asn;
    std::string destination_ip_asn;
    std::string source_port;
    std::string destination_port;
    std::string inbound_ip;
    std::string inbound_port;
    std::string inbound_name;
    std::string inbound_user;
    std::string host;
    DnsMode dns_mode;
    std::uint32_t uid = 0;
    std::string process;
    std::string process_path;
    std::string special_proxy;
    std::string special_rules;
    std::string remote_destination;
    std::uint8_t dscp = 0;
    std::string sniff_host;
    json::ExtraFields extra_fields;

    friend bool operator==(const ConnectionMetaData&, const ConnectionMetaData&) = default;
};

struct Connection {
    std::string id;
    ConnectionMetaData metadata;
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
    std::string start;  // as the core wrote it; never parsed
    std::vector<std::string> chains;
    std::optional<std::vector<std::string>> provider_chains;
    std::string rule;
    std::string rule_payload;
    json::ExtraFields extra_fields;

    friend bool operator==(const Connection&, const Connection&) = default;
};

struct Connections {
    std::uint64_t download_total = 0;
    std::uint64_t upload_total = 0;
    std::optional<std::vector<Connection>> connections;
    std::uint64_t memory = 0;
    json::ExtraFields extra_fields;

    friend bool operator==(const Connections&, const Connections&) = default;
};

// At the value of "metadata": must be an object.
base::Result<ConnectionMetaData> read_connection_metadata(base::json::Reader& r);
void serialize_connection_metadata(json::Writer& w, const ConnectionMetaData& metadata);

base::Result<Connections> read_connections(std::string_view body);
std::string serialize_connections(const Connections& connections);

// The interface forms' shapes, from the tables that write them.
template <>
Shape shape_of<Connections>();

}  // namespace dravlin::models
