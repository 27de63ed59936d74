#include "dravlin/models/tun_config.hpp"

#include "pieces_codecs.hpp"
#include "record.hpp"

namespace dravlin::models {

namespace {

using namespace detail;
using T = TunConfig;
using OptTexts = Opt<List<Str>>;

constexpr std::array<Field<T>, 48> kFields{
    field<&T::enable, Bool>("enable", "enable"),
    field<&T::device, Str>("device", "device"),
    field<&T::stack, Enum>("stack", "stack"),
    field<&T::dns_hijack, List<Str>>("dns-hijack", "dnsHijack"),
    field<&T::auto_route, Bool>("auto-route", "autoRoute"),
    field<&T::auto_detect_interface, Bool>("auto-detect-interface", "autoDetectInterface"),
    field<&T::mtu, Opt<U32>>("mtu", "mtu"),
    field<&T::gso, Opt<Bool>>("gso", "gso"),
    field<&T::gso_max_size, Opt<U32>>("gso-max-size", "gsoMaxSize"),
    field<&T::inet4_address, OptTexts>("inet4-address", "inet4Address"),
    field<&T::inet6_address, OptTexts>("inet6-address", "inet6Address"),
    field<&T::iproute2_table_index, OptIndexPiece>("iproute2-table-index", "iproute2TableIndex"),
    field<&T::iproute2_rule_index, OptIndexPiece>("iproute2-rule-index", "iproute2RuleIndex"),
    field<&T::auto_redirect, Opt<Bool>>("auto-redirect", "autoRedirect"),
    field<&T::auto_redirect_input_mark, Opt<U32>>("auto-redirect-input-mark",
                                                  "autoRedirectInputMark"),
    field<&T::auto_redirect_output_mark, Opt<U32>>("auto-redirect-output-mark",
                                                   "autoRedirectOutputMark"),
    field<&T::auto_redirect_iproute2_fallback_rule_index, OptIndexPiece>(
        "auto-redirect-iproute2-fallback-rule-index", "autoRedirectIproute2FallbackRuleIndex"),
    field<&T::loopback_address, OptTexts>("loopback-address", "loopbackAddress"),
    field<&T::strict_route, Opt<Bool>>("strict-route", "strictRoute"),
    field<&T::route_address, OptTexts>("route-address", "routeAddress"),
    field<&T::route_address_set, OptTexts>("route-address-set", "routeAddressSet"),
    field<&T::route_exclude_address, OptTexts>("route-exclude-address", "routeExcludeAddress"),
    field<&T::route_exclude_address_set, OptTexts>("route-exclude-address-set",
                                                   "routeExcludeAddressSet"),
    field<&T::include_interface, OptTexts>("include-interface", "includeInterface"),
    field<&T::exclude_interface, OptTexts>("exclude-interface", "excludeInterface"),
    field<&T::include_uid, U32ListPiece>("include-uid", "includeUid"),
    field<&T::include_uid_range, OptTexts>("include-uid-range", "includeUidRange"),
    field<&T::exclude_uid, U32ListPiece>("exclude-uid", "excludeUid"),
    field<&T::exclude_uid_range, OptTexts>("exclude-uid-range", "excludeUidRange"),
    field<&T::exclude_src_port, U16ListPiece>("exclude-src-port", "excludeSrcPort"),
    field<&T::exclude_src_port_range, OptTexts>("exclude-src-port-range", "excludeSrcPortRange"),
    field<&T::exclude_dst_port, U16ListPiece>("exclude-dst-port", "excludeDstPort"),
    field<&T::exclude_dst_port_range, OptTexts>("exclude-dst-port-range", "excludeDstPortRange"),
    field<&T::include_android_user, Opt<List<I64>>>("include-android-user", "includeAndroidUser"),
    field<&T::include_package, OptTexts>("include-package", "includePackage"),
    field<&T::exclude_package, OptTexts>("exclude-package", "excludePackage"),
    field<&T::include_mac_address, OptTexts>("include-mac-address", "includeMacAddress"),
    field<&T::exclude_mac_address, OptTexts>("exclude-mac-address", "excludeMacAddress"),
    field<&T::endpoint_independent_nat, Opt<Bool>>("endpoint-independent-nat",
                                                   "endpointIndependentNat"),
    field<&T::udp_timeout, Opt<I64>>("udp-timeout", "udpTimeout"),
    field<&T::disable_icmp_forwarding, Opt<Bool>>("disable-icmp-forwarding",
                                                  "disableIcmpForwarding"),
    field<&T::file_descriptor, I64Piece>("file-descriptor", "fileDescriptor"),
    field<&T::inet4_route_address, OptTexts>("inet4-route-address", "inet4RouteAddress"),
    field<&T::inet6_route_address, OptTexts>("inet6-route-address", "inet6RouteAddress"),
    field<&T::inet4_route_exclude_address, OptTexts>("inet4-route-exclude-address",
                                                     "inet4RouteExcludeAddress"),
    field<&T::inet6_route_exclude_address, OptTexts>("inet6-route-exclude-address",
                                                     "inet6RouteExcludeAddress"),
    field<&T::recvmsgx, Opt<Bool>>("recvmsgx", "recvmsgx"),
    field<&T::sendmsgx, Opt<Bool>>("sendmsgx", "sendmsgx"),
};

}  // namespace

template <>
Shape shape_of<TunConfig>() {
    return record_shape("TunConfig", kFields, true);
}

base::Result<TunConfig> read_tun_config(base::json::Reader& r) {
    TunConfig tun;
    if (auto s = read_members(r, tun, kFields, &tun.extra); !s) return fail(s.error());
    return tun;
}

void write_tun_config(json::Writer& w, const TunConfig& tun) {
    write_struct(w, tun, kFields, &tun.extra);
}

}  // namespace dravlin::models
