#include "ipc/prfitem_types.hpp"

#include "config/prfitem_json.hpp"

namespace ipc {

using ::config::prfitem::PrfExtra;
using ::config::prfitem::PrfItem;
using ::config::prfitem::PrfOption;
using ::config::prfitem::PrfSelected;
using ::config::profiles::IProfiles;

namespace {

constexpr std::string_view kModule = "app_lib::config::prfitem";

}  // namespace

TypeDescription prf_item_ref(TypeCollection& c) {
    return c.reference("app_lib::config::prfitem::PrfItem", {}, false, &register_prf_item, nullptr);
}
TypeDescription prf_selected_ref(TypeCollection& c) {
    return c.reference("app_lib::config::prfitem::PrfSelected", {}, false, &register_prf_selected,
                       nullptr);
}
TypeDescription prf_extra_ref(TypeCollection& c) {
    return c.reference("app_lib::config::prfitem::PrfExtra", {}, false, &register_prf_extra,
                       nullptr);
}
TypeDescription prf_option_ref(TypeCollection& c) {
    return c.reference("app_lib::config::prfitem::PrfOption", {}, false, &register_prf_option,
                       nullptr);
}

void register_prf_item(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "PrfItem";
    t.module_path = std::string(kModule);
    t.body = describe_prf_item(c);
}

TypeDescription describe_prf_item(TypeCollection& c) {
    ipc::StructBuilder b;
    describe_fields<PrfItem>(c, b, {{"type", " enum value: remote | local | script | merge"}});
    // Outside the table since no form carries it; the interface still lists it.
    return std::move(b)
        .skipped_field("file_data", {{std::string(ipc::kTypeOverride), true},
                                     {std::string(ipc::kNullableAttr), true}})
        .container("wire:container:default", true)
        .build();
}

void register_prf_selected(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "PrfSelected";
    t.module_path = std::string(kModule);
    t.body = describe_prf_selected(c);
}

TypeDescription describe_prf_selected(TypeCollection& c) {
    ipc::StructBuilder b;
    describe_fields<PrfSelected>(c, b);
    return std::move(b).container("wire:container:default", true).build();
}

void register_prf_extra(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "PrfExtra";
    t.module_path = std::string(kModule);
    t.body = describe_prf_extra(c);
}

TypeDescription describe_prf_extra(TypeCollection& c) {
    ipc::StructBuilder b;
    describe_fields<PrfExtra>(c, b);
    return std::move(b).build();
}

void register_prf_option(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "PrfOption";
    t.module_path = std::string(kModule);
    t.body = describe_prf_option(c);
}

TypeDescription describe_prf_option(TypeCollection& c) {
    ipc::StructBuilder b;
    describe_fields<PrfOption>(
        c, b,
        {{"timeout_seconds", " HTTP request timeout in seconds\n default is 60 seconds"},
         {"danger_accept_invalid_certs", " default is `false`"}});
    return std::move(b).container("wire:container:default", true).build();
}

}  // namespace ipc

namespace ipc {

void register_i_profiles(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "IProfiles";
    t.module_path = "app_lib::config::profiles";
    t.docs = " Define the `profiles.yaml` schema";
    t.body = describe_i_profiles(c);
}

TypeDescription describe_i_profiles(TypeCollection& c) {
    ipc::StructBuilder b;
    describe_fields<IProfiles>(c, b);
    return std::move(b).container("wire:container:default", true).build();
}

}  // namespace ipc

namespace ipc {

base::Result<config::prfitem::PrfOption> Codec<config::prfitem::PrfOption>::decode(
    const JsonValue& v) {
    auto o = config::prfitem::read_json<config::prfitem::kind::Record<PrfOption>>(v);
    if (!o) return std::unexpected(std::move(o.error()));
    return o->value_or(PrfOption{});
}

JsonValue Codec<config::profiles::IProfiles>::encode(const config::profiles::IProfiles& p) {
    return JsonValue::parse(config::profiles::to_json(p));
}

}  // namespace ipc
