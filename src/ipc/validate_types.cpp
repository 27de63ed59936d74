#include "ipc/validate_types.hpp"

namespace ipc {

using namespace ::core::validate;

namespace {

constexpr std::string_view kValidateModule = "app_lib::core::validate";

void camel_case_fields(ipc::Attributes& a) {
    a.emplace("wire:container:rename_all_serialize", std::string("camelCase"));
    a.emplace("wire:container:rename_all_deserialize", std::string("camelCase"));
}

TypeDescription unit_enum(std::initializer_list<const char*> names) {
    ipc::EnumDesc e;
    for (auto name : names) e.variants.emplace_back(name, ipc::VariantDescription{});
    camel_case_fields(e.attributes);
    return TypeDescription{std::move(e)};
}

ipc::VariantDescription validation_variant(
    std::vector<std::pair<std::string, ipc::FieldDescription>> fields) {
    ipc::VariantDescription v;
    v.fields.form = ipc::Fields::Form::Named;
    v.fields.items = std::move(fields);
    return v;
}

ipc::FieldDescription validate_field(TypeDescription ty, ipc::Attributes attributes = {}) {
    ipc::FieldDescription f;
    f.attributes = std::move(attributes);
    f.ty = ipc::Boxed(std::move(ty));
    return f;
}

}  // namespace

void register_validation_outcome(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ValidationOutcome";
    t.module_path = std::string(kValidateModule);
    t.body = describe_validation_outcome(c);
}

TypeDescription describe_validation_outcome(TypeCollection& c) {
    ipc::EnumDesc e;
    e.variants.emplace_back("Valid", ipc::VariantDescription{});
    auto kind = c.reference("app_lib::core::validate::ValidationErrorKind", {}, false,
                            &register_validation_error_kind, nullptr);
    e.variants.emplace_back(
        "Invalid", validation_variant(
                       {{"kind", validate_field(std::move(kind))},
                        {"message", validate_field(ipc::describe_string(c),
                                                   {{std::string(ipc::kTypeOverride), true}})}}));
    auto reason = c.reference("app_lib::core::validate::ValidationSkipReason", {}, false,
                              &register_validation_skip_reason, nullptr);
    e.variants.emplace_back("Skipped",
                            validation_variant({{"reason", validate_field(std::move(reason))}}));
    e.variants.emplace_back("Busy", ipc::VariantDescription{});
    camel_case_fields(e.attributes);
    e.attributes.emplace("wire:container:tag", std::string("status"));
    return TypeDescription{std::move(e)};
}

void register_validation_error_kind(TypeCollection&, NamedTypeDescription& t) {
    t.name = "ValidationErrorKind";
    t.module_path = std::string(kValidateModule);
    t.body = describe_validation_error_kind();
}

TypeDescription describe_validation_error_kind() {
    return unit_enum({"FileMissing", "FileRead", "YamlSyntax", "YamlMapping", "ScriptSyntax",
                      "ScriptMissingMain", "CoreRejected", "ProcessTerminated", "Timeout"});
}

void register_validation_skip_reason(TypeCollection&, NamedTypeDescription& t) {
    t.name = "ValidationSkipReason";
    t.module_path = std::string(kValidateModule);
    t.body = describe_validation_skip_reason();
}

TypeDescription describe_validation_skip_reason() {
    return unit_enum({"Exiting", "Debounced"});
}

}  // namespace ipc
