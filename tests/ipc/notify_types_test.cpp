#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ipc/notify_types.hpp"

namespace {

using namespace ipc;

const StructDesc& named_struct(const TypeCollection& c, const std::string& id) {
    return std::get<StructDesc>(c.types().at(id).body->kind);
}

std::string text(const Attributes& a, std::string_view key) {
    auto it = a.find(key);
    return it == a.end() ? std::string("<none>") : std::get<std::string>(it->second);
}

TEST(NoticeStatus, EveryVariantTravelsUnderItsOwnWireStringOnly) {
    auto d = describe_notice_status();
    const auto& e = std::get<EnumDesc>(d.kind);
    ASSERT_EQ(e.variants.size(), 35u);
    EXPECT_TRUE(e.attributes.empty());
    EXPECT_EQ(e.variants.front().first, "Info");
    EXPECT_EQ(text(e.variants.front().second.attributes, "wire:variant:rename_serialize"), "info");
    EXPECT_EQ(e.variants.back().first, "MixedPortFallbackError");
    std::set<std::string> wires;
    for (const auto& [name, v] : e.variants) {
        EXPECT_EQ(v.fields.form, Fields::Form::Unit) << name;
        EXPECT_TRUE(v.docs.empty()) << name;
        ASSERT_EQ(v.attributes.size(), 2u) << name;
        const auto out = text(v.attributes, "wire:variant:rename_serialize");
        EXPECT_EQ(text(v.attributes, "wire:variant:rename_deserialize"), out) << name;
        EXPECT_NE(out, name) << "travels under its source name";
        EXPECT_TRUE(wires.insert(out).second) << out << " is used twice";
    }
    // Codes that begin another code stay distinct codes.
    for (const char* w : {"update_failed", "update_failed_even_with_ruruv", "mixed_port::fallback",
                          "mixed_port::fallback_error"})
        EXPECT_TRUE(wires.contains(w)) << w;
}

TEST(PelmarEventPayloads, EachEventIsOneFieldNamedAfterTheEventWithItsPayload) {
    TypeCollection c;
    auto ref = pelmar_event_payloads_ref(c);
    const auto& id = std::get<ReferenceDesc>(ref.kind).id;
    EXPECT_EQ(id, "app_lib::core::notify::notification::PelmarEventPayloads");
    const auto& s = named_struct(c, id);
    EXPECT_TRUE(s.attributes.empty());
    struct Row {
        const char* field;
        const char* event;
    };
    const Row rows[] = {
        {"refresh_ruruv", "pelmar://refresh-ruruv-config"},
        {"refresh_pelmar", "pelmar://refresh-pelmar-config"},
        {"refresh_profiles", "pelmar://refresh-profiles"},
        {"refresh_proxy", "pelmar://refresh-proxy-config"},
        {"notice", "pelmar://notice-message"},
        {"profile_changed", "profile-changed"},
        {"timer_updated", "pelmar://timer-updated"},
        {"profile_started", "profile-update-started"},
        {"profile_completed", "profile-update-completed"},
        {"run_state", "pelmar://run-state-changed"},
        {"pending_failures", "pelmar://pending-failures-changed"},
    };
    ASSERT_EQ(s.fields.items.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& [name, f] = s.fields.items[i];
        EXPECT_EQ(name, rows[i].field);
        EXPECT_EQ(f.attributes.size(), 2u) << name;
        EXPECT_EQ(text(f.attributes, "wire:field:rename_serialize"), rows[i].event);
        EXPECT_EQ(text(f.attributes, "wire:field:rename_deserialize"), rows[i].event);
    }
    auto payload = [&](std::size_t i) { return to_json(**s.fields.items[i].second.ty); };
    const base::JsonValue nothing = {{"tuple", base::JsonValue::array()}};
    for (std::size_t i : {0u, 1u, 2u, 3u, 10u}) EXPECT_EQ(payload(i), nothing) << i;
    const auto notice = payload(4)["tuple"];
    ASSERT_EQ(notice.size(), 2u);
    EXPECT_EQ(notice[0]["ref"], "app_lib::core::notify::NoticeStatus");
    EXPECT_EQ(notice[1]["ref"], "tarnwick_ipc::builtin::String");
    EXPECT_EQ(payload(7), payload(8));
    EXPECT_EQ(payload(7)["ref"], "app_lib::core::notify::notification::ProfileUpdatePayload");
    EXPECT_EQ(payload(9)["ref"], "app_lib::core::runstate::health::RunStateView");
    // What the catalogue names is described in the same collection.
    for (const char* named : {"app_lib::core::notify::NoticeStatus",
                              "app_lib::core::notify::notification::ProfileUpdatePayload",
                              "app_lib::core::runstate::health::RunStateView"})
        EXPECT_TRUE(c.types().at(named).body) << named;
}

// A stand-in settings record: one field the platform record repeats, and two of its own.
void register_settings(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "IPelmar";
    t.module_path = "app_lib::config::pelmar";
    t.body = StructBuilder()
                 .field("language", nullable(describe_string(c)))
                 .field("tray_icon", primitive(Primitive::bool_), " stale")
                 .field("enable_dns_settings", nullable(primitive(Primitive::bool_)))
                 .build();
}

TEST(PlatformPelmarFields, MergeAppendsThePlatformFieldsOnceAndInTheirOrder) {
    TypeCollection c;
    c.reference("app_lib::config::pelmar::IPelmar", {}, false, &register_settings, nullptr);
    platform_pelmar_fields_ref(c);
    ASSERT_TRUE(merge_platform_pelmar_fields(c));
    const auto& fields = named_struct(c, "app_lib::config::pelmar::IPelmar").fields.items;
    std::vector<std::string> names;
    for (const auto& [n, _] : fields) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"language", "enable_dns_settings", "tray_icon",
                                               "pelmar_redir_port", "pelmar_redir_enabled",
                                               "pelmar_tproxy_port", "pelmar_tproxy_enabled",
                                               "enable_tray_speed"}));
    // The repeated field takes the platform record's description.
    const auto& tray = fields[2].second;
    EXPECT_TRUE(tray.optional);
    EXPECT_TRUE(tray.docs.empty());
    EXPECT_TRUE(std::holds_alternative<NullableDesc>((*tray.ty)->kind));
    EXPECT_FALSE(fields[0].second.optional);
    // The platform record stays a named type of its own.
    EXPECT_EQ(named_struct(c, "app_lib::ipc::PlatformPelmarFields").fields.items.size(), 6u);
}

TEST(PlatformPelmarFields, MergeFailsWithoutThePlatformRecordAndSkipsAnUnusableSettingsBody) {
    TypeCollection missing;
    missing.reference("app_lib::config::pelmar::IPelmar", {}, false, &register_settings, nullptr);
    EXPECT_FALSE(merge_platform_pelmar_fields(missing));

    TypeCollection odd;
    odd.reference(
        "app_lib::config::pelmar::IPelmar", {}, false,
        [](TypeCollection&, NamedTypeDescription& t) {
            t.name = "IPelmar";
            t.body = primitive(Primitive::text);
        },
        nullptr);
    platform_pelmar_fields_ref(odd);
    EXPECT_TRUE(merge_platform_pelmar_fields(odd));
    EXPECT_TRUE(std::holds_alternative<Primitive>(
        odd.types().at("app_lib::config::pelmar::IPelmar").body->kind));
}

}  // namespace
