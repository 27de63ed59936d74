#include "ipc/updater_types.hpp"

namespace ipc {

namespace {

void rename_all(Attributes& a, const char* rule, std::string_view level) {
    a.emplace(fmt::format("wire:{}:rename_all_serialize", level), std::string(rule));
    a.emplace(fmt::format("wire:{}:rename_all_deserialize", level), std::string(rule));
}

VariantDescription named_variant(std::string field, TypeDescription ty) {
    VariantDescription v;
    v.fields.form = Fields::Form::Named;
    FieldDescription f;
    if (std::holds_alternative<NullableDesc>(ty.kind)) f.attributes.emplace(kNullableAttr, true);
    f.ty = Boxed(std::move(ty));
    v.fields.items.emplace_back(std::move(field), std::move(f));
    rename_all(v.attributes, "camelCase", "variant");
    return v;
}

}  // namespace

void register_install_update_outcome(TypeCollection&, NamedTypeDescription& t) {
    t.name = "InstallUpdateOutcome";
    t.module_path = "app_lib::core::updater";
    EnumDesc e;
    for (auto name : {"Installed", "Cancelled", "UpdateChanged"})
        e.variants.emplace_back(name, VariantDescription{});
    rename_all(e.attributes, "snake_case", "container");
    t.body = TypeDescription{std::move(e)};
}

void register_download_event(TypeCollection&, NamedTypeDescription& t) {
    t.name = "DownloadEvent";
    t.module_path = "app_lib::core::updater";
    t.docs = " Same wire shape as the updater plugin's JS `DownloadEvent`.";
    EnumDesc e;
    e.variants.emplace_back(
        "Started", named_variant("content_length", nullable(primitive(Primitive::uint64))));
    e.variants.emplace_back("Progress",
                            named_variant("chunk_length", primitive(Primitive::uintptr)));
    e.variants.emplace_back("Finished", VariantDescription{});
    e.attributes.emplace("wire:container:tag", std::string("event"));
    e.attributes.emplace("wire:container:content", std::string("data"));
    t.body = TypeDescription{std::move(e)};
}

JsonValue install_update_outcome_to_json(core::updater::InstallUpdateOutcome o) {
    using O = core::updater::InstallUpdateOutcome;
    switch (o) {
        case O::Installed:
            return "installed";
        case O::Cancelled:
            return "cancelled";
        case O::UpdateChanged:
            return "update_changed";
    }
    return "installed";
}

JsonValue download_event_to_json(const core::updater::DownloadEvent& e) {
    using K = core::updater::DownloadEvent::Kind;
    JsonValue v = JsonValue::object();
    switch (e.kind) {
        case K::Started: {
            v["event"] = "Started";
            JsonValue data = JsonValue::object();
            data["contentLength"] = e.content_length ? JsonValue(*e.content_length) : JsonValue();
            v["data"] = std::move(data);
            break;
        }
        case K::Progress: {
            v["event"] = "Progress";
            JsonValue data = JsonValue::object();
            data["chunkLength"] = static_cast<std::uint64_t>(e.chunk_length);
            v["data"] = std::move(data);
            break;
        }
        case K::Finished:
            v["event"] = "Finished";
            break;
    }
    return v;
}

}  // namespace ipc
