#include "ipc/dns_types.hpp"

namespace ipc {

JsonValue Codec<feat::dns::DnsOverrideOutcome>::encode(const feat::dns::DnsOverrideOutcome& o) {
    if (o.status == feat::dns::DnsOverrideOutcome::Status::Applied) return {{"status", "applied"}};
    return {{"status", "confirmation_required"}, {"source", o.source}};
}

void register_dns_override_outcome(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "DnsOverrideOutcome";
    t.module_path = "app_lib::feat::dns";
    EnumDesc e;
    e.variants.emplace_back("Applied", VariantDescription{});
    VariantDescription confirm;
    confirm.fields.form = Fields::Form::Named;
    confirm.fields.items.push_back(
        {"source",
         FieldDescription{
             Boxed(describe_string(c)), {}, {{std::string(kTypeOverride), true}}, false}});
    e.variants.emplace_back("ConfirmationRequired", std::move(confirm));
    for (auto key :
         {"wire:container:rename_all_serialize", "wire:container:rename_all_deserialize"})
        e.attributes.emplace(key, std::string("snake_case"));
    e.attributes.emplace("wire:container:tag", std::string("status"));
    t.body = TypeDescription{std::move(e)};
}

}  // namespace ipc
