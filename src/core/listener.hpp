// Whether the local listeners a core configuration asks for can really be bound here:
// which listeners (mixed, SOCKS, HTTP on the addresses "allow-lan", "bind-address" and
// "ipv6" select), test binds and the system's TCP listener table, and the verdict
// (available, conflict with port and transport, invalid, undecidable). The probes block;
// callers run them on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"

namespace core::listener {

enum class ListenerTransport : std::uint8_t { Tcp, Udp };
std::string_view to_text(ListenerTransport t);  // "tcp" / "udp"
base::Result<ListenerTransport> transport_from_text(std::string_view text);

struct ListenerProbe {
    std::string address;
    std::vector<ListenerTransport> transports;
    static base::Result<ListenerProbe> from_json(const nlohmann::ordered_json& j);
};

struct ListenerProbeOutcome {
    enum class Status : std::uint8_t { Available, Conflict, Invalid, Indeterminate };
    Status status = Status::Available;
    std::uint16_t port = 0;
    ListenerTransport transport = ListenerTransport::Tcp;
    std::string message;

    static ListenerProbeOutcome available() { return {}; }
    static ListenerProbeOutcome conflict(std::uint16_t p, ListenerTransport t) {
        return {Status::Conflict, p, t, {}};
    }
    static ListenerProbeOutcome invalid(std::string m) {
        return {Status::Invalid, 0, {}, std::move(m)};
    }
    static ListenerProbeOutcome indeterminate(std::string m) {
        return {Status::Indeterminate, 0, {}, std::move(m)};
    }

    nlohmann::ordered_json to_json() const;
    bool operator==(const ListenerProbeOutcome&) const = default;
};

struct ToggleableProxyPort {
    bool enabled = false;
    std::uint16_t port = 0;
};

struct ProxyPortSettings {
    std::uint16_t mixed_port = 0;
    ToggleableProxyPort socks, http, redir, tproxy;
    static base::Result<ProxyPortSettings> from_json(const nlohmann::ordered_json& j);
    nlohmann::ordered_json to_json() const;
};

struct ListenerSpec {
    std::string name;  // "mixed", "socks", "http", "listener"
    std::uint16_t port = 0;
    boost::asio::ip::address address;
    ListenerTransport transport = ListenerTransport::Tcp;
    bool operator==(const ListenerSpec&) const = default;
};

using ListenerScope = std::vector<boost::asio::ip::address>;

// One row of the proxy listener table.
struct ProxyListenerRow {
    std::string_view key;
    std::string_view name;
    bool udp;
    bool probed;
};
inline constexpr ProxyListenerRow kProxyListenerTable[] = {
    {"mixed-port", "mixed", true, true},    {"socks-port", "socks", true, true},
    {"port", "http", false, true},          {"redir-port", "redir", false, false},
    {"tproxy-port", "tproxy", true, false},
};

// A port as configuration files write it: an unsigned integer up to 65535, or a decimal
// text with an optional leading "+".
std::optional<std::uint16_t> read_u16(const base::YamlValue& value);

base::Result<ListenerScope> derive_listener_scope(const base::YamlMapping& config);
base::Result<std::vector<ListenerSpec>> proxy_listener_specs(const base::YamlMapping& config);
// Where a probe looks for listeners on the unspecified address that a bind to one
// address of the family does not meet.
class ListenerTable {
  public:
    virtual ~ListenerTable() = default;
    // Whether some program listens on the unspecified address of this family at `port`.
    virtual std::expected<bool, std::string> unspecified_listener(bool v6, std::uint16_t port) = 0;
};

// The TCP listener tables in the /proc format, from the files given.
class ProcListenerTable final : public ListenerTable {
  public:
    ProcListenerTable(std::string v4_path = "/proc/net/tcp", std::string v6_path = "/proc/net/tcp6")
        : v4_path_(std::move(v4_path)), v6_path_(std::move(v6_path)) {}
    std::expected<bool, std::string> unspecified_listener(bool v6, std::uint16_t port) override;

  private:
    std::string v4_path_;
    std::string v6_path_;
};

// The kernel's listening sockets (sock_diag), or its /proc tables where that facility is
// unavailable.
class KernelListenerTable final : public ListenerTable {
  public:
    std::expected<bool, std::string> unspecified_listener(bool v6, std::uint16_t port) override;
};
ListenerTable& system_listener_table();

ListenerProbeOutcome probe_listener_specs(const std::vector<ListenerSpec>& wanted,
                                          ListenerTable& table = system_listener_table());
ListenerProbeOutcome probe_listener_address(const ListenerProbe& probe);
ListenerProbeOutcome check_proxy_listener_change(const base::YamlMapping& current,
                                                 const base::YamlMapping& candidate,
                                                 bool core_running);
bool listeners_overlap(const ListenerSpec& a, const ListenerSpec& b);

// "1.2.3.4:80" / "[::1]:80".
std::string socket_text(const boost::asio::ip::address& address, std::uint16_t port);

}  // namespace core::listener
