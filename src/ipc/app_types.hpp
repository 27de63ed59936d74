// Wire forms and interface descriptions of the application, system, listener and icon
// commands' records.
#pragma once

#include "cmd/system.hpp"
#include "core/listener.hpp"
#include "core/runstate/state.hpp"
#include "feat/icon.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_system_info(TypeCollection& c, NamedTypeDescription& t);
void register_run_state_view(TypeCollection& c, NamedTypeDescription& t);
void register_listener_probe(TypeCollection& c, NamedTypeDescription& t);
void register_listener_probe_outcome(TypeCollection& c, NamedTypeDescription& t);
void register_icon_info(TypeCollection& c, NamedTypeDescription& t);

JsonValue system_info_to_json(const cmd::system::SystemInfo& info);
base::Result<core::listener::ListenerProbe> listener_probe_from_json(const JsonValue& v);
base::Result<feat::icon::IconInfo> icon_info_from_json(const JsonValue& v);

template <>
struct Codec<cmd::system::SystemInfo> {
    static JsonValue encode(const cmd::system::SystemInfo& i) { return system_info_to_json(i); }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<cmd::system::SystemInfo>(c, &register_system_info);
    }
};

template <>
struct Codec<cmd::system::UptimeMillis> {
    static JsonValue encode(const cmd::system::UptimeMillis& m) { return m.value; }
    static TypeDescription describe(TypeCollection&) { return primitive(Primitive::uint128); }
};

// The run state goes out as its view.
template <>
struct Codec<core::runstate::RunStateSnapshot> {
    static JsonValue encode(const core::runstate::RunStateSnapshot& s) {
        return core::runstate::to_view(s);
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::runstate::health::RunStateView", {}, false,
                           &register_run_state_view, nullptr);
    }
};

template <>
struct Codec<core::listener::ListenerProbe> {
    static base::Result<core::listener::ListenerProbe> decode(const JsonValue& v) {
        return listener_probe_from_json(v);
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::listener::ListenerProbe", {}, false,
                           &register_listener_probe, nullptr);
    }
};

template <>
struct Codec<core::listener::ListenerProbeOutcome> {
    static JsonValue encode(const core::listener::ListenerProbeOutcome& o) { return o.to_json(); }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::listener::ListenerProbeOutcome", {}, false,
                           &register_listener_probe_outcome, nullptr);
    }
};

template <>
struct Codec<feat::icon::IconInfo> {
    static base::Result<feat::icon::IconInfo> decode(const JsonValue& v) {
        return icon_info_from_json(v);
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<feat::icon::IconInfo>(c, &register_icon_info);
    }
};

}  // namespace ipc
