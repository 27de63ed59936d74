// The proxy view's wire form and its descriptions for the interface.
#pragma once

#include <string>

#include "core/proxy_view.hpp"
#include "ipc/codec.hpp"
#include "ipc/json_text.hpp"

namespace ipc {

void register_proxy_view_v1(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_proxy_view_v1(TypeCollection& c);

// The view as the interface reads it: nine members, optional ones left out except
// "global" and "direct", which are null when absent.
JsonValue proxy_view_to_json(const core::proxy_view::ProxyViewV1& view);
// The same form written straight to text, as the tree's compact form reads.
void write_proxy_view_text(const core::proxy_view::ProxyViewV1& view, TextBytes& out);

template <>
struct Codec<core::proxy_view::ProxyViewV1> {
    static JsonValue encode(const core::proxy_view::ProxyViewV1& v) {
        return proxy_view_to_json(v);
    }
    static void write_text(const core::proxy_view::ProxyViewV1& v, TextBytes& out) {
        write_proxy_view_text(v, out);
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference(core::proxy_view::ProxyViewV1::kTypeName, {}, false,
                           &register_proxy_view_v1, nullptr);
    }
};

}  // namespace ipc
