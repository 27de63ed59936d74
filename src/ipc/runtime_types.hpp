// How the records of the core settings, runtime, port and failure commands cross the
// boundary, and their interface descriptions.
#pragma once

#include <memory>
#include <optional>

#include "base/json.hpp"
#include "base/yaml.hpp"
#include "config/runtime.hpp"
#include "config/ruruv.hpp"
#include "core/listener.hpp"
#include "core/manager/env.hpp"
#include "core/manager/record.hpp"
#include "feat/listener.hpp"
#include "ipc/codec.hpp"

namespace ipc {

// The free-form mapping and value of the core's configuration, as commands send and take
// them.
struct YamlMappingArg {
    base::YamlMapping value;
};
struct YamlValueArg {
    base::YamlValue value;
};
// The runtime configuration as a command answers it: shared, never copied.
struct RuntimeConfigView {
    std::shared_ptr<const config::runtime::IRuntime> runtime;
};

void register_yaml_mapping(TypeCollection& c, NamedTypeDescription& t);
void register_yaml_value(TypeCollection& c, NamedTypeDescription& t);
void register_runtime_logs(TypeCollection& c, NamedTypeDescription& t);
void register_ruruv_info(TypeCollection& c, NamedTypeDescription& t);
void register_proxy_port_settings(TypeCollection& c, NamedTypeDescription& t);
void register_toggleable_proxy_port(TypeCollection& c, NamedTypeDescription& t);
void register_save_proxy_ports_outcome(TypeCollection& c, NamedTypeDescription& t);
void register_listener_transport(TypeCollection& c, NamedTypeDescription& t);
void register_sidecar_failure_snapshot(TypeCollection& c, NamedTypeDescription& t);
void register_core_failure(TypeCollection& c, NamedTypeDescription& t);

template <>
struct Codec<YamlMappingArg> {
    static base::Result<YamlMappingArg> decode(const JsonValue& v);
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::ipc::YamlMapping", {}, false, &register_yaml_mapping, nullptr);
    }
};

template <>
struct Codec<YamlValueArg> {
    static base::Result<YamlValueArg> decode(const JsonValue& v) {
        auto value = base::from_json(v);
        if (!value) return std::unexpected(value.error());
        return YamlValueArg{std::move(*value)};
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::ipc::YamlValue", {}, false, &register_yaml_value, nullptr);
    }
};

// Nothing generated yet answers null; a key with no JSON form fails the encoding.
template <>
struct Codec<RuntimeConfigView> {
    static base::Result<JsonValue> try_encode(const RuntimeConfigView& v);
    static TypeDescription describe(TypeCollection& c) {
        return nullable(Codec<YamlMappingArg>::describe(c));
    }
};

template <>
struct Codec<config::runtime::RuntimeLogs> {
    static JsonValue encode(const config::runtime::RuntimeLogs& logs);
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::cmd::runtime::RuntimeLogs", {}, false, &register_runtime_logs,
                           nullptr);
    }
};

template <>
struct Codec<config::ruruv::RuruvInfo> {
    static JsonValue encode(const config::ruruv::RuruvInfo& i) { return config::ruruv::to_json(i); }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::config::ruruv::RuruvInfo", {}, false, &register_ruruv_info,
                           nullptr);
    }
};

template <>
struct Codec<core::listener::ProxyPortSettings> {
    static base::Result<core::listener::ProxyPortSettings> decode(const JsonValue& v) {
        return core::listener::ProxyPortSettings::from_json(v);
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::listener::ProxyPortSettings", {}, false,
                           &register_proxy_port_settings, nullptr);
    }
};

template <>
struct Codec<feat::listener::SaveProxyPortsOutcome> {
    static JsonValue encode(const feat::listener::SaveProxyPortsOutcome& o) { return o.to_json(); }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::listener::SaveProxyPortsOutcome", {}, false,
                           &register_save_proxy_ports_outcome, nullptr);
    }
};

template <>
struct Codec<core::manager::SidecarFailureSnapshot> {
    static JsonValue encode(const core::manager::SidecarFailureSnapshot& s) {
        return {{"revision", s.revision},
                {"detail", s.detail ? JsonValue(*s.detail) : JsonValue(nullptr)}};
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::notify::notification::SidecarFailureSnapshot", {}, false,
                           &register_sidecar_failure_snapshot, nullptr);
    }
};

template <>
struct Codec<core::manager::CoreFailure> {
    static JsonValue encode(const core::manager::CoreFailure& f) { return f.to_json(); }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::manager::CoreFailure", {}, false, &register_core_failure,
                           nullptr);
    }
};

}  // namespace ipc
