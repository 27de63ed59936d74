#include "cmd/network.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "cmd/app.hpp"
#include "core/sysopt/state.hpp"
#include "netveil/windows.hpp"

namespace cmd::network {

namespace {

std::vector<std::string> system_names() {
    std::vector<std::string> out;
    struct if_nameindex* list = if_nameindex();
    if (list == nullptr) return out;
    for (auto* p = list; p->if_index != 0 && p->if_name != nullptr; ++p)
        out.emplace_back(p->if_name);
    if_freenameindex(list);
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

TARNWICK_SEAM(Interfaces, interfaces, "cmd::network::interfaces");

std::vector<std::string> SystemInterfaces::names() {
    return system_names();
}

base::Result<std::vector<ListedInterface>> SystemInterfaces::listing() {
    return system_listing();
}

std::vector<std::string> list_interface_names() {
    return interfaces->names();
}

base::Result<std::vector<ListedInterface>> list_interfaces() {
    return interfaces->listing();
}

std::string get_system_hostname() {
    char buf[256] = {0};
    // The query is not expected to fail; an empty name is what is left when it does.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return base::utf8::lossy(buf);
}

std::vector<std::string> get_network_interfaces() {
    return list_interface_names();
}

std::expected<std::uint16_t, CommandFailure> get_embedded_server_port() {
    if (auto port = app::desktop->embedded_server_port()) return *port;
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

boost::asio::awaitable<std::expected<SystemProxy, CommandFailure>> get_sys_proxy() {
    co_await core::sysopt::wait_for_pending_write();
    auto z = netveil::windows::get_system_proxy();
    if (!z) co_return std::unexpected(command_failure_plain(z.error()));
    co_return SystemProxy{z->enable, fmt::format("{}:{}", z->host, z->port), z->bypass};
}

boost::asio::awaitable<std::expected<AutoProxy, CommandFailure>> get_auto_proxy() {
    co_await core::sysopt::wait_for_pending_write();
    auto a = netveil::windows::get_auto_proxy();
    if (!a) co_return std::unexpected(command_failure_plain(a.error()));
    co_return AutoProxy{a->enable, a->url};
}

}  // namespace cmd::network
