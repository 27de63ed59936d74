// The four commands whose whole body lives with the handler: the service notices the
// interface takes once, and the machine's interfaces with their addresses.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/failure.hpp"
#include "cmd/network.hpp"
#include "cmd/notice.hpp"
#include "ipc/codec.hpp"
#include "ipc/failure_types.hpp"

namespace ipc {

// Why the core is running as Sidecar instead of through the service.
struct ServiceFallbackNotice {
    static constexpr std::string_view kTypeName = "app_lib::core::service::ServiceFallbackNotice";
    enum class Kind { Unavailable, CoreRejected, NotAutoStarted };
    Kind kind = Kind::Unavailable;
    std::string reason;  // CoreRejected only
    bool operator==(const ServiceFallbackNotice&) const = default;
};

struct IpAddress {
    static constexpr std::string_view kTypeName = "app_lib::ipc::IpAddress";
    std::string ip;
};

struct InterfaceAddress {
    static constexpr std::string_view kTypeName = "app_lib::ipc::InterfaceAddress";
    bool v6 = false;
    IpAddress address;
};

struct NetworkInterfaceView {
    static constexpr std::string_view kTypeName = "app_lib::ipc::NetworkInterfaceView";
    std::string name;
    std::vector<InterfaceAddress> addr;
    std::optional<std::string> mac_addr;
};

inline constexpr std::string_view kRejectedPrefix = "approved core was rejected: ";
inline constexpr std::string_view kNotAutoStarted =
    "the Windows service is stopped and no longer starts with Windows";

// The pending service-failure text, sorted for the interface.
ServiceFallbackNotice classify_service_failure(std::string text);

std::optional<ServiceFallbackNotice> take_service_fallback_notice(
    const cmd::notice::Context& notice);
bool take_service_repair_notice(const cmd::notice::Context& notice);
std::optional<std::string> take_service_owner_notice(const cmd::notice::Context& notice);
std::expected<std::vector<NetworkInterfaceView>, cmd::CommandFailure> get_network_interfaces_info(
    const cmd::network::Context& network);

// Appends {"V4":{"ip":text}} or {"V6":{"ip":text}}.
void serialize_ip_address(JsonValue& out, std::string_view variant, std::string_view ip);

void register_service_fallback_notice(TypeCollection& c, NamedTypeDescription& t);
void register_network_interface_view(TypeCollection& c, NamedTypeDescription& t);
void register_interface_address(TypeCollection& c, NamedTypeDescription& t);
void register_ip_address(TypeCollection& c, NamedTypeDescription& t);

JsonValue service_fallback_notice_to_json(const ServiceFallbackNotice& n);
JsonValue network_interface_view_to_json(const NetworkInterfaceView& v);

template <>
struct Codec<ServiceFallbackNotice> {
    static JsonValue encode(const ServiceFallbackNotice& n) {
        return service_fallback_notice_to_json(n);
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<ServiceFallbackNotice>(c, &register_service_fallback_notice);
    }
};

template <>
struct Codec<NetworkInterfaceView> {
    static JsonValue encode(const NetworkInterfaceView& v) {
        return network_interface_view_to_json(v);
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<NetworkInterfaceView>(c, &register_network_interface_view);
    }
};

}  // namespace ipc
