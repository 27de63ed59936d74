// The "tun" section of the core's running configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json_reader.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/json_writer.hpp"
#include "dravlin/models/open_enum.hpp"
#include "dravlin/models/shape.hpp"

namespace dravlin::models {

struct TunStackTraits {
    enum class Kind { Mixed, gVisor, System, Other };
    static constexpr std::array<std::string_view, 3> names{"Mixed", "gVisor", "System"};
};
using TunStack = OpenEnum<TunStackTraits>;

using TextList = std::vector<std::string>;

struct TunConfig {
    bool enable = false;
    std::string device;
    TunStack stack;
    TextList dns_hijack;
    bool auto_route = false;
    bool auto_detect_interface = false;
    std::optional<std::uint32_t> mtu;
    std::optional<bool> gso;
    std::optional<std::uint32_t> gso_max_size;
    std::optional<TextList> inet4_address;
    std::optional<TextList> inet6_address;
    std::optional<std::int64_t> iproute2_table_index;
    std::optional<std::int64_t> iproute2_rule_index;
    std::optional<bool> auto_redirect;
    std::optional<std::uint32_t> auto_redirect_input_mark;
    std::optional<std::uint32_t> auto_redirect_output_mark;
    std::optional<std::int64_t> auto_redirect_iproute2_fallback_rule_index;
    std::optional<TextList> loopback_address;
    std::optional<bool> strict_route;
    std::optional<TextList> route_address;
    std::optional<TextList> route_address_set;
    std::optional<TextList> route_exclude_address;
    std::optional<TextList> route_exclude_address_set;
    std::optional<TextList> include_interface;
    std::optional<TextList> exclude_interface;
    std::optional<std::vector<std::uint32_t>> include_uid;
    std::optional<TextList> include_uid_range;
    std::optional<std::vector<std::uint32_t>> exclude_uid;
    std::optional<TextList> exclude_uid_range;
    std::optional<std::vector<std::uint16_t>> exclude_src_port;
    std::optional<TextList> exclude_src_port_range;
    std::optional<std::vector<std::uint16_t>> exclude_dst_port;
    std::optional<TextList> exclude_dst_port_range;
    std::optional<std::vector<std::int64_t>> include_android_user;
    std::optional<TextList> include_package;
    std::optional<TextList> exclude_package;
    std::optional<TextList> include_mac_address;
    std::optional<TextList> exclude_mac_address;
    std::optional<bool> endpoint_independent_nat;
    std::optional<std::int64_t> udp_timeout;
    std::optional<bool> disable_icmp_forwarding;
    std::int64_t file_descriptor = 0;
    std::optional<TextList> inet4_route_address;
    std::optional<TextList> inet6_route_address;
    std::optional<TextList> inet4_route_exclude_address;
    std::optional<TextList> inet6_route_exclude_address;
    std::optional<bool> recvmsgx;
    std::optional<bool> sendmsgx;
    json::ExtraFields extra;

    friend bool operator==(const TunConfig&, const TunConfig&) = default;
};

// Inside the section's "{" (nesting level already taken); stops before "}".
base::Result<TunConfig> read_tun_config(base::json::Reader& r);
// The interface form (camelCase keys) as one object.
void write_tun_config(json::Writer& w, const TunConfig& tun);

// The interface forms' shapes, from the tables that write them.
template <>
Shape shape_of<TunConfig>();

}  // namespace dravlin::models
