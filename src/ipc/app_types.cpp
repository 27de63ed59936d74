#include "ipc/app_types.hpp"

#include "ipc/runtime_types.hpp"

namespace ipc {

namespace {

void rename_all(Attributes& a, const char* rule) {
    a.emplace("wire:container:rename_all_serialize", std::string(rule));
    a.emplace("wire:container:rename_all_deserialize", std::string(rule));
}

TypeDescription unit_enum(std::initializer_list<const char*> names, const char* rule) {
    EnumDesc e;
    for (auto name : names) e.variants.emplace_back(name, VariantDescription{});
    if (rule != nullptr) rename_all(e.attributes, rule);
    return TypeDescription{std::move(e)};
}

FieldDescription field(TypeDescription ty) {
    FieldDescription f;
    f.ty = Boxed(std::move(ty));
    return f;
}

VariantDescription named(std::vector<std::pair<std::string, FieldDescription>> fields) {
    VariantDescription v;
    v.fields.form = Fields::Form::Named;
    v.fields.items = std::move(fields);
    return v;
}

void register_running_mode(TypeCollection&, NamedTypeDescription& t) {
    t.name = "RunningMode";
    t.module_path = "app_lib::core::manager";
    t.body = unit_enum({"Service", "Sidecar", "NotRunning"}, nullptr);
}

void register_service_health_kind(TypeCollection&, NamedTypeDescription& t) {
    t.name = "ServiceHealthKind";
    t.module_path = "app_lib::core::runstate::health";
    t.body = unit_enum({"Unknown", "Ready", "NotInstalled", "VersionMismatch", "Unavailable"},
                       "camelCase");
}

void register_pending_action(TypeCollection&, NamedTypeDescription& t) {
    t.name = "PendingAction";
    t.module_path = "app_lib::core::runstate::health";
    t.body = unit_enum({"Install", "Uninstall", "Reinstall", "ForceReinstall"}, "camelCase");
}

TypeDescription transport_ref(TypeCollection& c) {
    return c.reference("app_lib::core::listener::ListenerTransport", {}, false,
                       &register_listener_transport, nullptr);
}

}  // namespace

void register_system_info(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "SystemInfo";
    t.module_path = "tarnwick_sysinfo::commands";
    t.body = StructBuilder()
                 .field("system_name", describe_string(c))
                 .field("system_version", describe_string(c))
                 .build();
}

JsonValue system_info_to_json(const cmd::system::SystemInfo& info) {
    JsonValue v = JsonValue::object();
    v["system_name"] = info.system_name;
    v["system_version"] = info.system_version;
    return v;
}

void register_run_state_view(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "RunStateView";
    t.module_path = "app_lib::core::runstate::health";
    auto mode = c.reference("app_lib::core::manager::RunningMode", {}, false,
                            &register_running_mode, nullptr);
    auto service = c.reference("app_lib::core::runstate::health::ServiceHealthKind", {}, false,
                               &register_service_health_kind, nullptr);
    auto pending = c.reference("app_lib::core::runstate::health::PendingAction", {}, false,
                               &register_pending_action, nullptr);
    StructBuilder b;
    b.field("mode", std::move(mode))
        .field("service", std::move(service))
        .field("service_unavailable_reason", nullable(describe_string(c)))
        .field("pending_action", nullable(std::move(pending)));
    for (auto name : {"sidecar_allowed", "is_admin", "op_in_flight", "service_usable",
                      "tun_capable", "service_needs_attention"})
        b.field(name, primitive(Primitive::bool_));
    b.container("wire:container:rename_all_serialize", std::string("camelCase"));
    b.container("wire:container:rename_all_deserialize", std::string("camelCase"));
    t.body = b.build();
}

void register_listener_probe(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ListenerProbe";
    t.module_path = "app_lib::core::listener";
    t.body = StructBuilder()
                 .field("address", describe_string(c))
                 .field("transports", describe_list(c, transport_ref(c)))
                 .container("wire:container:rename_all_serialize", std::string("camelCase"))
                 .container("wire:container:rename_all_deserialize", std::string("camelCase"))
                 .build();
}

void register_listener_probe_outcome(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ListenerProbeOutcome";
    t.module_path = "app_lib::core::listener";
    EnumDesc e;
    e.variants.emplace_back("Available", VariantDescription{});
    e.variants.emplace_back("Conflict", named({{"port", field(primitive(Primitive::uint16))},
                                               {"transport", field(transport_ref(c))}}));
    e.variants.emplace_back("Invalid", named({{"message", field(describe_string(c))}}));
    e.variants.emplace_back("Indeterminate", named({{"message", field(describe_string(c))}}));
    rename_all(e.attributes, "camelCase");
    e.attributes.emplace("wire:container:tag", std::string("status"));
    t.body = TypeDescription{std::move(e)};
}

base::Result<core::listener::ListenerProbe> listener_probe_from_json(const JsonValue& v) {
    return core::listener::ListenerProbe::from_json(v);
}

void register_icon_info(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "IconInfo";
    t.module_path = "app_lib::feat::icon";
    t.body = StructBuilder()
                 .override_field("name", describe_string(c))
                 .override_field("previous_t", describe_string(c))
                 .override_field("current_t", describe_string(c))
                 .build();
}

base::Result<feat::icon::IconInfo> icon_info_from_json(const JsonValue& v) {
    feat::icon::IconInfo info;
    const std::pair<const char*, std::string*> fields[] = {
        {"name", &info.name}, {"previous_t", &info.previous_t}, {"current_t", &info.current_t}};
    const auto put = [](const JsonValue& x, std::string* slot) -> base::Status {
        if (!x.is_string()) return std::unexpected(invalid_type(x, "a string"));
        *slot = x.get<std::string>();
        return {};
    };
    // The fields in their declared order, as a sequence form writes them.
    if (v.is_array()) {
        if (v.size() < 3)
            return base::failf("invalid length {}, expected struct IconInfo with 3 elements",
                               v.size());
        if (v.size() > 3)
            return base::failf("invalid length {}, expected fewer elements in array", v.size());
        for (std::size_t i = 0; i < 3; ++i) {
            if (auto st = put(v[i], fields[i].second); !st) return std::unexpected(st.error());
        }
        return info;
    }
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct IconInfo"));
    for (auto [key, slot] : fields) {
        auto it = v.find(key);
        if (it == v.end()) return base::failf("missing field `{}`", key);
        if (auto st = put(*it, slot); !st) return std::unexpected(st.error());
    }
    return info;
}

}  // namespace ipc
