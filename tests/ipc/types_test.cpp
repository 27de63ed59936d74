#include <gtest/gtest.h>

#include "ipc/codec.hpp"
#include "ipc/failure_types.hpp"
#include "ipc/pelmar_types.hpp"
#include "ipc/types.hpp"

namespace {

using namespace ipc;

const ReferenceDesc& ref(const TypeDescription& d) {
    EXPECT_TRUE(std::holds_alternative<ReferenceDesc>(d.kind));
    return std::get<ReferenceDesc>(d.kind);
}

// A record that counts its registrations.
int g_registrations = 0;
void register_counted(TypeCollection& c, NamedTypeDescription& t) {
    ++g_registrations;
    t.name = "Counted";
    t.module_path = "app_lib::test";
    t.body = StructBuilder().field("name", describe_string(c)).build();
}

TEST(TypeCollection, ANamedTypeRegistersOnceAndIsReferredToByName) {
    TypeCollection c;
    g_registrations = 0;
    auto a = c.reference("app_lib::test::Counted", {}, false, &register_counted, nullptr);
    auto b = c.reference("app_lib::test::Counted", {}, false, &register_counted, nullptr);
    EXPECT_EQ(g_registrations, 1);
    EXPECT_EQ(ref(a).id, "app_lib::test::Counted");
    EXPECT_EQ(ref(b).id, ref(a).id);
    EXPECT_FALSE(ref(a).inline_body);
    const auto* t = c.find("app_lib::test::Counted");
    ASSERT_TRUE(t && t->body);
    EXPECT_EQ(t->name, "Counted");
}

TEST(TypeCollection, JsonValueNamesItselfInsideItsOwnBody) {
    TypeCollection c;
    auto r = json_value_ref(c);
    EXPECT_EQ(ref(r).id, "app_lib::ipc::JsonValue");
    const auto* t = c.find("app_lib::ipc::JsonValue");
    ASSERT_TRUE(t && t->body);
    const auto& e = std::get<EnumDesc>(t->body->kind);
    ASSERT_EQ(e.variants.size(), 6u);
    // Array: an inline list whose element is the by-name reference to JsonValue.
    const auto& array_field = *e.variants[4].second.fields.items[0].second.ty.value();
    const auto& list = std::get<ListDesc>((**ref(array_field).inline_body).kind);
    EXPECT_EQ(ref(*list.ty).id, "app_lib::ipc::JsonValue");
    EXPECT_FALSE(ref(*list.ty).inline_body);
    // Object: an inline map from string to the by-name reference.
    const auto& object_field = *e.variants[5].second.fields.items[0].second.ty.value();
    const auto& map = std::get<MapDesc>((**ref(object_field).inline_body).kind);
    EXPECT_EQ(std::get<Primitive>((**ref(*map.key).inline_body).kind), Primitive::text);
    EXPECT_EQ(ref(*map.value).id, "app_lib::ipc::JsonValue");
    EXPECT_EQ(std::get<bool>(e.attributes.at("wire:container:untagged")), true);
}

TEST(TypeCollection, ContainerForms) {
    TypeCollection c;
    // A list of strings: inline list whose element is an inline string.
    auto strings = describe_list(c, describe_string(c));
    const auto& list = std::get<ListDesc>((**ref(strings).inline_body).kind);
    EXPECT_EQ(std::get<Primitive>((**ref(*list.ty).inline_body).kind), Primitive::text);
    EXPECT_FALSE(list.length);
    EXPECT_FALSE(list.unique);

    // A shared box of the settings record is exactly its by-name reference.
    auto settings = Codec<std::shared_ptr<const config::pelmar::IPelmar>>::describe(c);
    EXPECT_EQ(ref(settings).id, "app_lib::config::pelmar::IPelmar");
    EXPECT_FALSE(ref(settings).inline_body);
    EXPECT_TRUE(ref(settings).generics.empty());
    for (const auto& [id, t] : c.types()) {
        if (t.name == "Box" || t.name == "Arc" || t.name == "String" || t.name == "Vec") {
            EXPECT_FALSE(t.body) << id;
        }
    }

    // A result of nothing binds T to the empty tuple; the result type keeps its generic body.
    auto result = describe_result(c, unit(), Codec<cmd::CommandFailure>::describe(c));
    ASSERT_EQ(ref(result).generics.size(), 2u);
    EXPECT_EQ(ref(result).generics[0].first, "T");
    EXPECT_TRUE(std::get<TupleDesc>(ref(result).generics[0].second.kind).elements.empty());
    EXPECT_EQ(ref(ref(result).generics[1].second).id, "app_lib::cmd::CommandFailure");
    const auto* r = c.find(ref(result).id);
    ASSERT_TRUE(r && r->body);
    EXPECT_EQ(std::get<EnumDesc>(r->body->kind).variants.size(), 2u);
}

TEST(TypeCollection, ChannelRegistersOnceWithoutBodyAndLeavesTheMarkerBehind) {
    TypeCollection c;
    auto a = describe_channel(c, describe_string(c));
    auto b = describe_channel(c, primitive(Primitive::bool_));
    EXPECT_EQ(ref(a).id, ref(b).id);
    EXPECT_EQ(ref(a).generics.at(0).first, "TMessage");
    EXPECT_EQ(std::get<Primitive>(ref(b).generics.at(0).second.kind), Primitive::bool_);
    const auto* channel = c.find(ref(a).id);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->body);
    EXPECT_EQ(channel->generics, std::vector<std::string>{"TMessage"});
    bool marker = false;
    for (const auto& [id, t] : c.types()) marker |= t.name == "PhantomData" && !t.body;
    EXPECT_TRUE(marker);
}

TEST(TypeDescriptions, OptionalFieldsAreNullableAndSkipOnlyWhereMarked) {
    TypeCollection c;
    auto failure = Codec<cmd::CommandFailure>::describe(c);
    const auto& body = std::get<StructDesc>(c.find(ref(failure).id)->body->kind);
    ASSERT_EQ(body.fields.items.size(), 3u);
    const auto& code = body.fields.items[0].second;
    EXPECT_TRUE(std::holds_alternative<NullableDesc>((*code.ty)->kind));
    EXPECT_EQ(std::get<bool>(code.attributes.at("registry:nullable")), true);
    EXPECT_EQ(std::get<std::string>(code.attributes.at("wire:field:skip_serializing_if")),
              "is_none");
    EXPECT_TRUE(body.fields.items[1].second.attributes.empty());

    // In the settings record an absent theme is written as null: nullable without skip.
    auto settings = Codec<config::pelmar::IPelmar>::describe(c);
    const auto& fields = std::get<StructDesc>(c.find(ref(settings).id)->body->kind).fields.items;
    ASSERT_EQ(fields.size(), config::pelmar::kFieldCount);
    for (const auto& [name, f] : fields) {
        if (name == "theme_setting") {
            EXPECT_FALSE(f.attributes.contains("wire:field:skip_serializing_if"));
        }
        if (name == "webdav_password") {
            EXPECT_EQ(std::get<std::string>(f.attributes.at("wire:field:skip_serializing_if")),
                      "is_none");
        }
        if (name == "profile_dns_settings") {
            EXPECT_EQ(std::get<std::string>(f.attributes.at("wire:field:skip_serializing_if")),
                      "is_empty");
        }
    }
}

}  // namespace
