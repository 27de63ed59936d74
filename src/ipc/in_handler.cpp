#include "ipc/in_handler.hpp"

#include <unordered_set>

#include "cmd/network.hpp"
#include "cmd/notice.hpp"
#include "core/manager/record.hpp"

namespace ipc {

ServiceFallbackNotice classify_service_failure(std::string text) {
    // The rejection prefix wins over the auto-start sentence.
    if (text.starts_with(kRejectedPrefix))
        return {ServiceFallbackNotice::Kind::CoreRejected, std::move(text)};
    if (text.find(kNotAutoStarted) != std::string::npos)
        return {ServiceFallbackNotice::Kind::NotAutoStarted, {}};
    return {ServiceFallbackNotice::Kind::Unavailable, {}};
}

std::optional<ServiceFallbackNotice> take_service_fallback_notice(
    const cmd::notice::Context& notice) {
    auto text = notice.manager.notices().take_service_failure();
    if (!text) return std::nullopt;
    return classify_service_failure(std::move(*text));
}

bool take_service_repair_notice(const cmd::notice::Context& notice) {
    return notice.manager.notices().take_repair_required();
}

std::optional<std::string> take_service_owner_notice(const cmd::notice::Context& notice) {
    return notice.manager.notices().take_owner_notice();
}

std::expected<std::vector<NetworkInterfaceView>, cmd::CommandFailure> get_network_interfaces_info(
    const cmd::network::Context& network) {
    const auto names = network.interfaces.names();
    auto listing = network.interfaces.listing();
    if (!listing) return std::unexpected(cmd::command_failure_plain(listing.error()));
    const std::unordered_set<std::string> known(names.begin(), names.end());
    std::vector<NetworkInterfaceView> out;
    for (auto& iface : *listing) {
        if (!known.contains(iface.name)) continue;
        NetworkInterfaceView view{std::move(iface.name), {}, std::move(iface.mac)};
        for (auto& a : iface.addresses)
            view.addr.push_back(InterfaceAddress{a.v6, IpAddress{std::move(a.ip)}});
        out.push_back(std::move(view));
    }
    return out;
}

void serialize_ip_address(JsonValue& out, std::string_view variant, std::string_view ip) {
    JsonValue inner = JsonValue::object();
    inner["ip"] = std::string(ip);
    JsonValue v = JsonValue::object();
    v[std::string(variant)] = std::move(inner);
    out.push_back(std::move(v));
}

JsonValue service_fallback_notice_to_json(const ServiceFallbackNotice& n) {
    JsonValue v = JsonValue::object();
    switch (n.kind) {
        case ServiceFallbackNotice::Kind::Unavailable:
            v["kind"] = "unavailable";
            break;
        case ServiceFallbackNotice::Kind::CoreRejected:
            v["kind"] = "coreRejected";
            v["reason"] = n.reason;
            break;
        case ServiceFallbackNotice::Kind::NotAutoStarted:
            v["kind"] = "notAutoStarted";
            break;
    }
    return v;
}

JsonValue network_interface_view_to_json(const NetworkInterfaceView& view) {
    JsonValue v = JsonValue::object();
    v["name"] = view.name;
    JsonValue addr = JsonValue::array();
    for (const auto& a : view.addr) serialize_ip_address(addr, a.v6 ? "V6" : "V4", a.address.ip);
    v["addr"] = std::move(addr);
    v["mac_addr"] = view.mac_addr ? JsonValue(*view.mac_addr) : JsonValue(nullptr);
    return v;
}

namespace {

VariantDescription unnamed(TypeDescription ty) {
    VariantDescription v;
    v.fields.form = Fields::Form::Unnamed;
    v.fields.items.push_back({"", FieldDescription{Boxed(std::move(ty)), {}, {}, false}});
    return v;
}

}  // namespace

void register_service_fallback_notice(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ServiceFallbackNotice";
    t.module_path = "app_lib::core::service";
    t.docs = " Why the Service was unavailable when the core fell back to Sidecar.";
    EnumDesc e;
    e.variants.emplace_back("Unavailable", VariantDescription{});
    e.variants.emplace_back("CoreRejected", unnamed(describe_string(c)));
    e.variants.emplace_back("NotAutoStarted", VariantDescription{});
    e.attributes.emplace("wire:container:rename_all_serialize", std::string("camelCase"));
    e.attributes.emplace("wire:container:rename_all_deserialize", std::string("camelCase"));
    e.attributes.emplace("wire:container:tag", std::string("kind"));
    e.attributes.emplace("wire:container:content", std::string("reason"));
    t.body = TypeDescription{std::move(e)};
}

void register_network_interface_view(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "NetworkInterfaceView";
    t.module_path = "app_lib::ipc";
    auto address =
        c.reference(InterfaceAddress::kTypeName, {}, false, &register_interface_address, nullptr);
    t.body = StructBuilder()
                 .field("name", describe_string(c))
                 .field("addr", describe_list(c, std::move(address)))
                 .field("mac_addr", nullable(describe_string(c)))
                 .build();
}

void register_interface_address(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "InterfaceAddress";
    t.module_path = "app_lib::ipc";
    EnumDesc e;
    for (auto name : {"V4", "V6"})
        e.variants.emplace_back(name, unnamed(c.reference(IpAddress::kTypeName, {}, false,
                                                          &register_ip_address, nullptr)));
    t.body = TypeDescription{std::move(e)};
}

void register_ip_address(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "IpAddress";
    t.module_path = "app_lib::ipc";
    t.body = StructBuilder().field("ip", describe_string(c)).build();
}

}  // namespace ipc
