#include "ipc/notify_types.hpp"

#include <algorithm>

#include "ipc/app_types.hpp"

namespace ipc {

namespace {

constexpr std::string_view kNoticeStatusId = "app_lib::core::notify::NoticeStatus";
constexpr std::string_view kProfileUpdatePayloadId =
    "app_lib::core::notify::notification::ProfileUpdatePayload";
constexpr std::string_view kPelmarEventPayloadsId =
    "app_lib::core::notify::notification::PelmarEventPayloads";
constexpr std::string_view kPlatformPelmarFieldsId = "app_lib::ipc::PlatformPelmarFields";

Attributes renamed(std::string_view wire, std::string_view serialize,
                   std::string_view deserialize) {
    return {{std::string(serialize), std::string(wire)},
            {std::string(deserialize), std::string(wire)}};
}

}  // namespace

void register_notice_status(TypeCollection&, NamedTypeDescription& t) {
    t.name = "NoticeStatus";
    t.module_path = "app_lib::core::notify";
    t.body = describe_notice_status();
}

TypeDescription describe_notice_status() {
    EnumDesc e;
    for (const auto& [name, wire] : kNoticeStatuses) {
        VariantDescription v;
        v.attributes =
            renamed(wire, "wire:variant:rename_serialize", "wire:variant:rename_deserialize");
        e.variants.emplace_back(std::string(name), std::move(v));
    }
    return TypeDescription{std::move(e)};
}

void register_profile_update_payload(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ProfileUpdatePayload";
    t.module_path = "app_lib::core::notify::notification";
    t.body = describe_profile_update_payload(c);
}

TypeDescription describe_profile_update_payload(TypeCollection& c) {
    return StructBuilder().field("uid", describe_string(c)).build();
}

void register_pelmar_event_payloads(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "PelmarEventPayloads";
    t.module_path = "app_lib::core::notify::notification";
    t.body = describe_pelmar_event_payloads(c);
}

TypeDescription describe_pelmar_event_payloads(TypeCollection& c) {
    auto event = [](std::string_view name) {
        return renamed(name, "wire:field:rename_serialize", "wire:field:rename_deserialize");
    };
    auto status = c.reference(kNoticeStatusId, {}, false, &register_notice_status, nullptr);
    auto update = [&c] {
        return c.reference(kProfileUpdatePayloadId, {}, false, &register_profile_update_payload,
                           nullptr);
    };
    auto run_state = c.reference("app_lib::core::runstate::health::RunStateView", {}, false,
                                 &register_run_state_view, nullptr);
    return StructBuilder()
        .field("refresh_ruruv", unit(), {}, event("pelmar://refresh-ruruv-config"))
        .field("refresh_pelmar", unit(), {}, event("pelmar://refresh-pelmar-config"))
        .field("refresh_profiles", unit(), {}, event("pelmar://refresh-profiles"))
        .field("refresh_proxy", unit(), {}, event("pelmar://refresh-proxy-config"))
        .field("notice", tuple({std::move(status), describe_string(c)}), {},
               event("pelmar://notice-message"))
        .field("profile_changed", describe_string(c), {}, event("profile-changed"))
        .field("timer_updated", describe_string(c), {}, event("pelmar://timer-updated"))
        .field("profile_started", update(), {}, event("profile-update-started"))
        .field("profile_completed", update(), {}, event("profile-update-completed"))
        .field("run_state", std::move(run_state), {}, event("pelmar://run-state-changed"))
        .field("pending_failures", unit(), {}, event("pelmar://pending-failures-changed"))
        .build();
}

TypeDescription pelmar_event_payloads_ref(TypeCollection& c) {
    return c.reference(kPelmarEventPayloadsId, {}, false, &register_pelmar_event_payloads, nullptr);
}

void register_platform_pelmar_fields(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "PlatformPelmarFields";
    t.module_path = "app_lib::ipc";
    t.body = describe_platform_pelmar_fields(c);
}

TypeDescription describe_platform_pelmar_fields(TypeCollection& c) {
    StructBuilder b;
    b.field("tray_icon", nullable(describe_string(c)))
        .field("pelmar_redir_port", nullable(primitive(Primitive::uint16)))
        .field("pelmar_redir_enabled", nullable(primitive(Primitive::bool_)))
        .field("pelmar_tproxy_port", nullable(primitive(Primitive::uint16)))
        .field("pelmar_tproxy_enabled", nullable(primitive(Primitive::bool_)))
        .field("enable_tray_speed", nullable(primitive(Primitive::bool_)));
    auto d = b.build();
    // Absent altogether on the platforms that do not keep them.
    for (auto& [_, f] : std::get<StructDesc>(d.kind).fields.items) f.optional = true;
    return d;
}

TypeDescription platform_pelmar_fields_ref(TypeCollection& c) {
    return c.reference(kPlatformPelmarFieldsId, {}, false, &register_platform_pelmar_fields,
                       nullptr);
}

namespace {

StructDesc* named_struct(NamedTypeDescription& t) {
    if (!t.body) return nullptr;
    auto* s = std::get_if<StructDesc>(&t.body->kind);
    return s != nullptr && s->fields.form == Fields::Form::Named ? s : nullptr;
}

}  // namespace

base::Status merge_platform_pelmar_fields(TypeCollection& c) {
    std::vector<std::pair<std::string, FieldDescription>> platform;
    bool found = false;
    for (const auto& [id, t] : c.types()) {
        if (t.name != "PlatformPelmarFields") continue;
        auto* s = named_struct(*c.find(id));
        if (s == nullptr) return base::failf("{} is not described as a struct of named fields", id);
        platform = s->fields.items;
        found = true;
        break;
    }
    if (!found) return base::failf("PlatformPelmarFields is not registered");
    if (platform.empty()) return {};
    for (const auto& [id, t] : c.types()) {
        if (t.name != "IPelmar") continue;
        auto* s = named_struct(*c.find(id));
        if (s == nullptr) continue;
        std::erase_if(s->fields.items, [&](const auto& field) {
            return std::ranges::any_of(platform,
                                       [&](const auto& p) { return p.first == field.first; });
        });
        s->fields.items.insert(s->fields.items.end(), platform.begin(), platform.end());
    }
    return {};
}

}  // namespace ipc
