#include "cmd/network.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "core/sysopt/state.hpp"
#include "netveil/windows.hpp"

namespace cmd::network {

namespace {

// The kernel's carrier flag; glibc's <net/if.h> stops short of it and <linux/if.h> clashes.
constexpr unsigned kLowerUp = 1u << 16;

std::string physical_device(const char* name) {
    std::error_code ec;
    auto path =
        std::filesystem::canonical(std::filesystem::path("/sys/class/net") / name / "device", ec);
    return ec ? std::string() : path.string();
}

// One row per device, from its link-layer entry; an unreadable table is an empty one.
std::vector<InterfaceRow> system_table() {
    std::vector<InterfaceRow> out;
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) return out;
    for (auto* a = head; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr || a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        InterfaceRow row;
        row.name = a->ifa_name;
        row.connected = (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0;
        row.link = (a->ifa_flags & kLowerUp) != 0;
        const int len = std::min<int>(ll->sll_halen, sizeof ll->sll_addr);
        row.hardware_address.assign(ll->sll_addr, ll->sll_addr + len);
        row.device = physical_device(a->ifa_name);
        out.push_back(std::move(row));
    }
    freeifaddrs(head);
    return out;
}

std::string mac_text(const sockaddr_ll& ll) {
    std::string out;
    for (int i = 0; i < ll.sll_halen && i < 8; ++i) {
        if (i > 0) out += ':';
        out += fmt::format("{:02x}", ll.sll_addr[i]);
    }
    return out;
}

base::Result<std::vector<ListedInterface>> system_listing() {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0)
        return base::failf("failed to list network interfaces: {}", std::strerror(errno));
    std::vector<ListedInterface> out;
    auto entry = [&](const char* name) -> ListedInterface& {
        for (auto& i : out)
            if (i.name == name) return i;
        out.push_back(ListedInterface{name, {}, std::nullopt});
        return out.back();
    };
    for (auto* a = head; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr) continue;
        ListedInterface& iface = entry(a->ifa_name);
        if (a->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        switch (a->ifa_addr->sa_family) {
            case AF_INET: {
                const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
                if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                    iface.addresses.push_back({false, text});
                break;
            }
            case AF_INET6: {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
                if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text))
                    iface.addresses.push_back({true, text});
                break;
            }
            case AF_PACKET: {
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
                // Loopback and tunnels report an all-zero or empty address: no hardware address.
                bool any = false;
                for (int i = 0; i < ll->sll_halen && i < 8; ++i) any = any || ll->sll_addr[i] != 0;
                if (any) iface.mac = mac_text(*ll);
                break;
            }
            default:
                break;
        }
    }
    freeifaddrs(head);
    return out;
}

}  // namespace

std::vector<std::string> select_interface_names(const std::vector<InterfaceRow>& table) {
    std::unordered_map<std::string_view, int> per_device;
    std::vector<const InterfaceRow*> kept;
    for (const auto& row : table) {
        // Loopback reports an all-zero address, tunnels none: neither is an adapter.
        const bool has_address =
            std::any_of(row.hardware_address.begin(), row.hardware_address.end(),
                        [](std::uint8_t b) { return b != 0; });
        if (!row.link || !row.connected || !has_address) continue;
        if (row.device.empty()) {
            kept.push_back(&row);
            continue;
        }
        if (per_device[row.device]++ == 0) kept.push_back(&row);
    }
    std::vector<std::string> out;
    for (const auto* row : kept) {
        if (!row->device.empty() && per_device[row->device] > 1) continue;
        if (std::find(out.begin(), out.end(), row->name) == out.end()) out.push_back(row->name);
    }
    return out;
}

std::vector<std::string> SystemInterfaces::names() {
    return select_interface_names(system_table());
}

base::Result<std::vector<ListedInterface>> SystemInterfaces::listing() {
    return system_listing();
}

std::string get_system_hostname() {
    char buf[256] = {0};
    // The query is not expected to fail; an empty name is what is left when it does.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return base::utf8::lossy(buf);
}

std::vector<std::string> get_network_interfaces(const Context& context) {
    return context.interfaces.names();
}

std::expected<std::uint16_t, CommandFailure> get_embedded_server_port(const Context& context) {
    if (auto port = context.sysopt.surroundings().embedded_server_port()) return *port;
    return std::unexpected(
        command_failure_plain(std::string("embedded server port is not initialized")));
}

boost::asio::awaitable<std::expected<core::listener::ListenerProbeOutcome, CommandFailure>>
probe_listener(core::listener::ListenerProbe request) {
    // Named: g++ 12 mishandles a capturing lambda temporary inside a co_await.
    auto job = [request = std::move(request)] {
        return core::listener::probe_listener_address(request);
    };
    auto outcome = co_await base::spawn_blocking_caught(std::move(job));
    if (!outcome)
        co_return std::unexpected(command_failure_plain(std::string("listener probe task failed")));
    co_return std::move(*outcome);
}

boost::asio::awaitable<std::expected<SystemProxy, CommandFailure>> get_sys_proxy(
    const Context& context) {
    co_await context.sysopt.wait_for_pending_write();
    auto z = context.sysopt.desktop_proxy().get_system_proxy();
    if (!z) co_return std::unexpected(command_failure_plain(z.error()));
    co_return SystemProxy{z->enable, fmt::format("{}:{}", z->host, z->port), z->bypass};
}

boost::asio::awaitable<std::expected<AutoProxy, CommandFailure>> get_auto_proxy(
    const Context& context) {
    co_await context.sysopt.wait_for_pending_write();
    auto a = context.sysopt.desktop_proxy().get_auto_proxy();
    if (!a) co_return std::unexpected(command_failure_plain(a.error()));
    co_return AutoProxy{a->enable, a->url};
}

}  // namespace cmd::network
