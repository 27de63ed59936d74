#include "ipc/service_types.hpp"

namespace ipc {

void register_service_install_outcome(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ServiceInstallOutcome";
    t.module_path = "app_lib::cmd::service";
    EnumDesc e;
    e.variants.emplace_back("Installed", VariantDescription{});
    VariantDescription sidecar;
    sidecar.fields.form = Fields::Form::Named;
    FieldDescription reason;
    reason.ty = Boxed(describe_string(c));
    sidecar.fields.items.emplace_back("reason", std::move(reason));
    e.variants.emplace_back("Sidecar", std::move(sidecar));
    e.attributes.emplace("wire:container:rename_all_serialize", std::string("camelCase"));
    e.attributes.emplace("wire:container:rename_all_deserialize", std::string("camelCase"));
    e.attributes.emplace("wire:container:tag", std::string("status"));
    t.body = TypeDescription{std::move(e)};
}

JsonValue service_install_outcome_to_json(const cmd::service::ServiceInstallOutcome& o) {
    JsonValue v = JsonValue::object();
    if (o.status == cmd::service::ServiceInstallOutcome::Status::Installed) {
        v["status"] = "installed";
    } else {
        v["status"] = "sidecar";
        v["reason"] = o.reason;
    }
    return v;
}

}  // namespace ipc
