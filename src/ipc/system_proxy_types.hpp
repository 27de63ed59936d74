// Wire forms and interface descriptions of the operating system's proxy setting and of the
// pending system-proxy failures.
#pragma once

#include "cmd/network.hpp"
#include "core/notify/notification.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_system_proxy(TypeCollection& c, NamedTypeDescription& t);
void register_auto_proxy(TypeCollection& c, NamedTypeDescription& t);
void register_pending_failure(TypeCollection& c, NamedTypeDescription& t);

JsonValue pending_failure_to_json(const core::notify::notification::PendingFailure& f);

template <>
struct Codec<cmd::network::SystemProxy> {
    static JsonValue encode(const cmd::network::SystemProxy& p) {
        JsonValue v = JsonValue::object();
        v["enable"] = p.enable;
        v["server"] = p.server;
        v["bypass"] = p.bypass;
        return v;
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<cmd::network::SystemProxy>(c, &register_system_proxy);
    }
};

template <>
struct Codec<cmd::network::AutoProxy> {
    static JsonValue encode(const cmd::network::AutoProxy& p) {
        JsonValue v = JsonValue::object();
        v["enable"] = p.enable;
        v["url"] = p.url;
        return v;
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<cmd::network::AutoProxy>(c, &register_auto_proxy);
    }
};

template <>
struct Codec<core::notify::notification::PendingFailure> {
    static JsonValue encode(const core::notify::notification::PendingFailure& f) {
        return pending_failure_to_json(f);
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<core::notify::notification::PendingFailure>(
            c, &register_pending_failure);
    }
};

}  // namespace ipc
