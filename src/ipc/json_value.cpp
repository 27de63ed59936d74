// The free JSON value's description; it names itself inside its own body.
#include "ipc/codec.hpp"

namespace ipc {

namespace {
constexpr std::string_view kJsonValueId = "app_lib::ipc::JsonValue";

VariantDescription one_field(TypeDescription ty, Attributes attributes = {}) {
    VariantDescription v;
    v.fields.form = Fields::Form::Unnamed;
    v.fields.items.push_back(
        {"", FieldDescription{Boxed(std::move(ty)), {}, std::move(attributes), false}});
    return v;
}
}  // namespace

TypeDescription json_value_ref(TypeCollection& c) {
    return c.reference(kJsonValueId, {}, false, &register_json_value, nullptr);
}

void register_json_value(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "JsonValue";
    t.module_path = "app_lib::ipc";
    t.body = describe_json_value(c);
}

TypeDescription describe_json_value(TypeCollection& c) {
    const Attributes overridden{{std::string(kTypeOverride), true}};
    EnumDesc e;
    e.variants.emplace_back("Null", one_field(unit()));
    e.variants.emplace_back("Bool", one_field(primitive(Primitive::bool_)));
    e.variants.emplace_back("Number", one_field(primitive(Primitive::float64)));
    e.variants.emplace_back("String", one_field(describe_string(c)));
    e.variants.emplace_back("Array", one_field(describe_list(c, json_value_ref(c)), overridden));
    e.variants.emplace_back("Object", one_field(describe_json_object(c), overridden));
    e.attributes.emplace("wire:container:untagged", true);
    return TypeDescription{std::move(e)};
}

TypeDescription describe_json_object(TypeCollection& c) {
    auto key = describe_string(c);
    auto value = json_value_ref(c);
    return describe_hash_map(c, std::move(key), std::move(value));
}

}  // namespace ipc
