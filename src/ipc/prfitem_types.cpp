#include "ipc/prfitem_types.hpp"

#include "config/prfitem_json.hpp"

namespace ipc {

using namespace ::config::prfitem;
using namespace ::config::profiles;
namespace prfitem = ::config::prfitem;

namespace {

constexpr std::string_view kModule = "app_lib::config::prfitem";

Attributes skip_none() {
    return {{std::string(ipc::kSkipIf), std::string("is_none")}};
}
Attributes skip_none_override() {
    return {{std::string(ipc::kSkipIf), std::string("is_none")},
            {std::string(ipc::kTypeOverride), true}};
}
TypeDescription opt_text(TypeCollection& c) {
    return ipc::nullable(ipc::describe_string(c));
}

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

// Key order and the left-out members follow the list's interface form.
TypeDescription describe_prf_item(TypeCollection& c) {
    return ipc::StructBuilder()
        .override_field("uid", opt_text(c))
        .override_field("type", opt_text(c))
        .override_field("name", opt_text(c))
        .override_field("file", opt_text(c))
        .field("desc", opt_text(c), {}, skip_none_override())
        .field("url", opt_text(c), {}, skip_none_override())
        .field("selected", ipc::nullable(ipc::describe_list(c, prf_selected_ref(c))), {},
               skip_none())
        .field("extra", ipc::nullable(prf_extra_ref(c)), {}, skip_none())
        .field("updated", ipc::nullable(ipc::primitive(Primitive::uintptr)))
        .field("option", ipc::nullable(prf_option_ref(c)), {}, skip_none())
        .field("home", opt_text(c), {}, skip_none_override())
        .skipped_field("file_data", {{std::string(ipc::kTypeOverride), true},
                                     {std::string(ipc::kNullableAttr), true}})
        .build();
}

void register_prf_selected(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "PrfSelected";
    t.module_path = std::string(kModule);
    t.body = describe_prf_selected(c);
}

TypeDescription describe_prf_selected(TypeCollection& c) {
    return ipc::StructBuilder()
        .override_field("name", opt_text(c))
        .override_field("now", opt_text(c))
        .container("wire:container:default", true)
        .build();
}

void register_prf_extra(TypeCollection&, NamedTypeDescription& t) {
    t.name = "PrfExtra";
    t.module_path = std::string(kModule);
    t.body = describe_prf_extra();
}

TypeDescription describe_prf_extra() {
    ipc::StructBuilder b;
    for (auto name : {"upload", "download", "total", "expire"})
        b.field(name, ipc::primitive(Primitive::uint64));
    return std::move(b).build();
}

void register_prf_option(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "PrfOption";
    t.module_path = std::string(kModule);
    t.body = describe_prf_option(c);
}

TypeDescription describe_prf_option(TypeCollection& c) {
    const auto opt_bool = [] { return ipc::nullable(ipc::primitive(Primitive::bool_)); };
    const auto opt_u64 = [] { return ipc::nullable(ipc::primitive(Primitive::uint64)); };
    ipc::StructBuilder b;
    b.field("user_agent", opt_text(c), {}, skip_none_override())
        .field("with_proxy", opt_bool(), {}, skip_none())
        .field("self_proxy", opt_bool(), {}, skip_none())
        .field("update_interval", opt_u64(), {}, skip_none())
        .field("timeout_seconds", opt_u64(),
               " HTTP request timeout in seconds\n default is 60 seconds", skip_none())
        .field("danger_accept_invalid_certs", opt_bool(), " default is `false`", skip_none())
        .field("allow_auto_update", opt_bool(), {}, skip_none());
    for (auto name : {"merge", "script", "rules", "proxies", "groups"})
        b.override_field(name, opt_text(c));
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
    return ipc::StructBuilder()
        .field("current", ipc::nullable(ipc::describe_string(c)))
        .field("items", ipc::nullable(ipc::describe_list(c, prf_item_ref(c))))
        .build();
}

}  // namespace ipc

namespace ipc {

base::Result<config::prfitem::PrfOption> Codec<config::prfitem::PrfOption>::decode(
    const JsonValue& v) {
    auto o = config::prfitem::deserialize_option_json(v);
    if (!o) return std::unexpected(std::move(o.error()));
    return o->value_or(config::prfitem::PrfOption{});
}

JsonValue Codec<config::profiles::IProfiles>::encode(const config::profiles::IProfiles& p) {
    return JsonValue::parse(config::profiles::to_json(p));
}

}  // namespace ipc
