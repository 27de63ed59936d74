#include "ipc/runtime_types.hpp"

namespace ipc {

namespace {

// A struct that travels as its one field.
TypeDescription transparent(TypeDescription field) {
    StructDesc s;
    s.fields.form = Fields::Form::Unnamed;
    s.fields.items.push_back(
        {"", FieldDescription{
                 Boxed(std::move(field)), {}, {{std::string(kTypeOverride), true}}, false}});
    s.attributes.emplace("wire:container:transparent", true);
    return TypeDescription{std::move(s)};
}

void camel_case(Attributes& a) {
    a.emplace("wire:container:rename_all_serialize", std::string("camelCase"));
    a.emplace("wire:container:rename_all_deserialize", std::string("camelCase"));
}

}  // namespace

base::Result<YamlMappingArg> Codec<YamlMappingArg>::decode(const JsonValue& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    auto value = base::from_json(v);
    if (!value) return std::unexpected(value.error());
    auto* m = value->as_mapping();
    if (m == nullptr) return base::fail("invalid type: expected a map");
    return YamlMappingArg{*m};
}

base::Result<JsonValue> Codec<RuntimeConfigView>::try_encode(const RuntimeConfigView& v) {
    if (!v.runtime || !v.runtime->config) return JsonValue(nullptr);
    return base::to_json(base::YamlValue(*v.runtime->config));
}

JsonValue Codec<config::runtime::RuntimeLogs>::encode(const config::runtime::RuntimeLogs& logs) {
    JsonValue out = JsonValue::object();
    for (const auto& [uid, lines] : logs) {
        JsonValue list = JsonValue::array();
        for (const auto& [level, message] : lines)
            list.push_back(JsonValue::array({level, message}));
        out[uid] = std::move(list);
    }
    return out;
}

void register_yaml_mapping(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "YamlMapping";
    t.module_path = "app_lib::ipc";
    t.body = transparent(describe_json_object(c));
}

void register_yaml_value(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "YamlValue";
    t.module_path = "app_lib::ipc";
    t.body = transparent(json_value_ref(c));
}

void register_runtime_logs(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "RuntimeLogs";
    t.module_path = "app_lib::cmd::runtime";
    auto pair = tuple({describe_string(c), describe_string(c)});
    auto lines = describe_list(c, std::move(pair));
    t.body = transparent(describe_hash_map(c, describe_string(c), std::move(lines)));
}

void register_ruruv_info(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "RuruvInfo";
    t.module_path = "app_lib::config::ruruv";
    t.body = StructBuilder()
                 .field("mixed_port", primitive(Primitive::uint16), " ruruv core port")
                 .field("socks_port", primitive(Primitive::uint16))
                 .field("port", primitive(Primitive::uint16))
                 .field("server", describe_string(c), " same as `external-controller`")
                 .field("secret", nullable(describe_string(c)), " ruruv secret")
                 .build();
}

void register_toggleable_proxy_port(TypeCollection&, NamedTypeDescription& t) {
    t.name = "ToggleableProxyPort";
    t.module_path = "app_lib::core::listener";
    t.body = StructBuilder()
                 .field("enabled", primitive(Primitive::bool_))
                 .field("port", primitive(Primitive::uint16))
                 .build();
}

void register_proxy_port_settings(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ProxyPortSettings";
    t.module_path = "app_lib::core::listener";
    auto toggle = [&c] {
        return c.reference("app_lib::core::listener::ToggleableProxyPort", {}, false,
                           &register_toggleable_proxy_port, nullptr);
    };
    StructBuilder b;
    b.field("mixed_port", primitive(Primitive::uint16));
    for (auto name : {"socks", "http", "redir", "tproxy"}) b.field(name, toggle());
    auto body = b.build();
    camel_case(std::get<StructDesc>(body.kind).attributes);
    t.body = std::move(body);
}

void register_listener_transport(TypeCollection&, NamedTypeDescription& t) {
    t.name = "ListenerTransport";
    t.module_path = "app_lib::core::listener";
    EnumDesc e;
    e.variants.emplace_back("Tcp", VariantDescription{});
    e.variants.emplace_back("Udp", VariantDescription{});
    e.attributes.emplace("wire:container:rename_all_serialize", std::string("lowercase"));
    e.attributes.emplace("wire:container:rename_all_deserialize", std::string("lowercase"));
    t.body = TypeDescription{std::move(e)};
}

void register_save_proxy_ports_outcome(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "SaveProxyPortsOutcome";
    t.module_path = "app_lib::core::listener";
    EnumDesc e;
    e.variants.emplace_back("Saved", VariantDescription{});
    VariantDescription conflict;
    conflict.fields.form = Fields::Form::Named;
    conflict.fields.items.push_back(
        {"port", FieldDescription{Boxed(primitive(Primitive::uint16)), {}, {}, false}});
    conflict.fields.items.push_back(
        {"transport",
         FieldDescription{Boxed(c.reference("app_lib::core::listener::ListenerTransport", {}, false,
                                            &register_listener_transport, nullptr)),
                          {},
                          {},
                          false}});
    e.variants.emplace_back("Conflict", std::move(conflict));
    camel_case(e.attributes);
    e.attributes.emplace("wire:container:tag", std::string("status"));
    t.body = TypeDescription{std::move(e)};
}

void register_sidecar_failure_snapshot(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "SidecarFailureSnapshot";
    t.module_path = "app_lib::core::notify::notification";
    t.docs = " A removal has a revision too, so a delayed read cannot restore a resolved failure.";
    t.body = StructBuilder()
                 .field("revision", primitive(Primitive::uint64))
                 .override_field("detail", nullable(describe_string(c)))
                 .build();
}

void register_core_failure(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "CoreFailure";
    t.module_path = "app_lib::core::manager";
    t.docs = " Why the Core is not running, kept until a Core starts again.";
    EnumDesc e;
    for (auto name : {"StartFailed", "ServiceCoreStopped"}) {
        VariantDescription v;
        v.fields.form = Fields::Form::Unnamed;
        v.fields.items.push_back({"", FieldDescription{Boxed(describe_string(c)), {}, {}, false}});
        e.variants.emplace_back(name, std::move(v));
    }
    camel_case(e.attributes);
    e.attributes.emplace("wire:container:tag", std::string("kind"));
    e.attributes.emplace("wire:container:content", std::string("detail"));
    t.body = TypeDescription{std::move(e)};
}

}  // namespace ipc
