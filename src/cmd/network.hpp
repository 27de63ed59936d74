// The machine's network interfaces: their names, and the full listing with addresses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cstdint>
#include <expected>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "cmd/failure.hpp"
#include "core/listener.hpp"

namespace core::sysopt {
class Sysopt;
}

namespace cmd::network {

// The operating system's fixed proxy as get_sys_proxy answers it.
struct SystemProxy {
    static constexpr std::string_view kTypeName = "app_lib::cmd::network::SystemProxy";
    bool enable = false;
    std::string server;  // host, ":" and port
    std::string bypass;
    bool operator==(const SystemProxy&) const = default;
};

// The operating system's automatic configuration as get_auto_proxy answers it.
struct AutoProxy {
    static constexpr std::string_view kTypeName = "app_lib::cmd::network::AutoProxy";
    bool enable = false;
    std::string url;
    bool operator==(const AutoProxy&) const = default;
};

struct ListedAddress {
    bool v6 = false;
    std::string ip;  // standard text form
};

struct ListedInterface {
    std::string name;
    std::vector<ListedAddress> addresses;  // in the system's order
    std::optional<std::string> mac;        // "aa:bb:cc:dd:ee:ff"
};

// One row of the system's interface table, as far as the name list's selection needs it.
struct InterfaceRow {
    std::string name;
    bool connected = false;  // administratively up and operational
    bool link = false;       // the physical layer reports a carrier
    std::vector<std::uint8_t> hardware_address;
    std::string device;  // the physical device behind it; empty for a software device
};

// The names offered to the user: devices with a link, a connection and a hardware address
// (so not loopback), leaving out every device that shares its physical device with another.
std::vector<std::string> select_interface_names(const std::vector<InterfaceRow>& table);

// The machine's network interfaces as the commands read them.
class Interfaces {
  public:
    virtual ~Interfaces() = default;
    // Names of the interfaces, freshly read; empty when they cannot be read.
    virtual std::vector<std::string> names() = 0;
    // One entry per interface in first-seen order.
    virtual base::Result<std::vector<ListedInterface>> listing() = 0;
};
// The operating system's own.
class SystemInterfaces final : public Interfaces {
  public:
    std::vector<std::string> names() override;
    base::Result<std::vector<ListedInterface>> listing() override;
};

// What the network commands run on.
struct Context {
    Interfaces& interfaces;
    // Whose writes of the operating system's proxy setting a read waits for; its
    // surroundings know the embedded server's port.
    core::sysopt::Sysopt& sysopt;
};

// What the operating system holds at this moment, read after a write in flight has ended.
boost::asio::awaitable<std::expected<SystemProxy, CommandFailure>> get_sys_proxy(
    const Context& context);
boost::asio::awaitable<std::expected<AutoProxy, CommandFailure>> get_auto_proxy(
    const Context& context);

// The machine's host name; invalid text replaced.
std::string get_system_hostname();
std::vector<std::string> get_network_interfaces(const Context& context);
// "embedded server port is not initialized" until the single-instance gate reserved it.
std::expected<std::uint16_t, CommandFailure> get_embedded_server_port(const Context& context);
// Whether the core could take the address; the probe runs on the blocking pool.
boost::asio::awaitable<std::expected<core::listener::ListenerProbeOutcome, CommandFailure>>
probe_listener(core::listener::ListenerProbe request);

}  // namespace cmd::network
