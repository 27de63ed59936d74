#include "ipc/failure_types.hpp"

namespace ipc {

using namespace ::cmd;

namespace {
constexpr std::string_view kFailedOperationId =
    "app_lib::core::notify::notification::FailedOperation";
}

void register_command_failure(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "CommandFailure";
    t.module_path = "app_lib::cmd";
    t.docs = " Structured command failure returned to the frontend.";
    t.body = describe_command_failure(c);
}

TypeDescription describe_command_failure(TypeCollection& c) {
    const ipc::Attributes skip_none{{std::string(ipc::kSkipIf), std::string("is_none")}};
    auto op = c.reference(kFailedOperationId, {}, false, &register_failed_operation, nullptr);
    return ipc::StructBuilder()
        .field("code", ipc::nullable(ipc::describe_string(c)),
               " Stable frontend identifier, when classified.", skip_none)
        .field("detail", ipc::describe_string(c), " Human-readable diagnostic detail.")
        .field("operation", ipc::nullable(std::move(op)),
               " Requested operation when known by the command.", skip_none)
        .build();
}

void register_failed_operation(TypeCollection&, NamedTypeDescription& t) {
    t.name = "FailedOperation";
    t.module_path = "app_lib::core::notify::notification";
    t.docs = " Operation associated with a pending failure.";
    t.body = describe_failed_operation();
}

TypeDescription describe_failed_operation() {
    ipc::EnumDesc e;
    for (auto name :
         {"SystemProxyEnable", "SystemProxyDisable", "SystemProxyRestore", "SystemProxyGuard"})
        e.variants.emplace_back(name, ipc::VariantDescription{});
    e.attributes.emplace("wire:container:rename_all_serialize", std::string("camelCase"));
    e.attributes.emplace("wire:container:rename_all_deserialize", std::string("camelCase"));
    return TypeDescription{std::move(e)};
}

}  // namespace ipc
