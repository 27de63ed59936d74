#include "ipc/system_proxy_types.hpp"

#include "ipc/failure_types.hpp"

namespace ipc {

void register_system_proxy(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "SystemProxy";
    t.module_path = "app_lib::cmd::network";
    t.body = StructBuilder()
                 .field("enable", primitive(Primitive::bool_))
                 .field("server", describe_string(c))
                 .field("bypass", describe_string(c))
                 .build();
}

void register_auto_proxy(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "AutoProxy";
    t.module_path = "app_lib::cmd::network";
    t.body = StructBuilder()
                 .field("enable", primitive(Primitive::bool_))
                 .field("url", describe_string(c))
                 .build();
}

void register_pending_failure(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "PendingFailure";
    t.module_path = "app_lib::core::notify::notification";
    t.docs = " Latest unresolved failure for one stable code.";
    auto op = c.reference("app_lib::core::notify::notification::FailedOperation", {}, false,
                          &register_failed_operation, nullptr);
    auto body =
        StructBuilder()
            .override_field("code", describe_string(c), {}, " Stable code used as the table key.")
            .override_field("detail", describe_string(c), {}, " Full diagnostic context chain.")
            .field("operation", std::move(op))
            .field("sequence", primitive(Primitive::uint64),
                   " Monotonic identity for repeated failures under the same code.")
            .container("wire:container:rename_all_serialize", std::string("camelCase"))
            .container("wire:container:rename_all_deserialize", std::string("camelCase"))
            .build();
    t.body = std::move(body);
}

JsonValue pending_failure_to_json(const core::notify::notification::PendingFailure& f) {
    JsonValue v = JsonValue::object();
    v["code"] = f.code;
    v["detail"] = f.detail;
    v["operation"] = core::notify::notification::failed_operation_text(f.operation);
    v["sequence"] = f.sequence;
    return v;
}

}  // namespace ipc
