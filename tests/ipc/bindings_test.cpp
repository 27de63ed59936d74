#include <gtest/gtest.h>

#include "ipc/handler.hpp"
#include "source_path.hpp"
#include "support/async.hpp"
#include "ts_bindings.hpp"

namespace {

using namespace ipc;

std::filesystem::path bindings_path() {
    return ipc_test::source_root() / "ui" / "src" / "services" / "ipc-bindings.generated.ts";
}

// The interface types its command calls from this file; a stale copy would let a changed
// command pass the interface's type check. TW_UPDATE_GOLDEN=1 rewrites it.
TEST(InterfaceBindings, CommittedFileMatchesTheRegistry) {
    auto registry = build_command_registry(tw_test::test_runtime().executor());
    ASSERT_TRUE(registry) << registry.error().message();
    auto rendered = tsgen::render_bindings(*registry);
    ASSERT_TRUE(rendered) << rendered.error().message();
    if (ipc_test::updating_golden()) {
        std::ofstream(bindings_path()) << *rendered;
        GTEST_SKIP() << "bindings rewritten";
    }
    auto committed = ipc_test::read_file(bindings_path());
    ASSERT_TRUE(committed) << bindings_path();
    EXPECT_EQ(*rendered, *committed)
        << "the registry changed; rerun with TW_UPDATE_GOLDEN=1 and check the interface";
}

// ---- the renderer on small registries ----

TypeDescription named(TypeCollection& c, const char* id, Registration reg) {
    return c.reference(id, {}, false, reg, nullptr);
}

CommandSignature command(std::string name,
                         std::vector<std::pair<std::string, TypeDescription>> args,
                         std::optional<TypeDescription> result, std::string docs = {}) {
    return CommandSignature{std::move(name), true, std::move(args), std::move(result),
                            std::move(docs)};
}

std::string render(const CommandRegistry& r) {
    auto out = tsgen::render_bindings(r);
    EXPECT_TRUE(out) << out.error().message();
    return out.value_or("");
}

void register_outcome(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "Outcome";
    t.module_path = "m";
    EnumDesc e;
    e.variants.emplace_back("Installed", VariantDescription{});
    VariantDescription sidecar;
    sidecar.fields.form = Fields::Form::Named;
    sidecar.fields.items.push_back(
        {"fallback_reason", FieldDescription{Boxed(describe_string(c)), {}, {}, false}});
    sidecar.attributes.emplace("wire:variant:rename_all_serialize", std::string("camelCase"));
    e.variants.emplace_back("SidecarFallback", std::move(sidecar));
    VariantDescription hidden;
    hidden.skip = true;
    e.variants.emplace_back("Hidden", std::move(hidden));
    e.attributes.emplace("wire:container:tag", std::string("status"));
    e.attributes.emplace("wire:container:rename_all_serialize", std::string("snake_case"));
    t.body = TypeDescription{std::move(e)};
}

void register_event(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "Event";
    t.module_path = "m";
    EnumDesc e;
    VariantDescription progress;
    progress.fields.form = Fields::Form::Unnamed;
    progress.fields.items.push_back(
        {"", FieldDescription{Boxed(primitive(Primitive::uint64)), {}, {}, false}});
    e.variants.emplace_back("Progress", std::move(progress));
    e.variants.emplace_back("Finished", VariantDescription{});
    e.attributes.emplace("wire:container:tag", std::string("event"));
    e.attributes.emplace("wire:container:content", std::string("data"));
    e.attributes.emplace("wire:container:rename_all_serialize", std::string("camelCase"));
    t.body = TypeDescription{std::move(e)};
    (void)c;
}

void register_plain(TypeCollection&, NamedTypeDescription& t) {
    t.name = "Mode";
    t.module_path = "m";
    EnumDesc e;
    e.variants.emplace_back("NotRunning", VariantDescription{});
    VariantDescription v;
    v.attributes.emplace("wire:variant:rename_serialize", std::string("it's"));
    e.variants.emplace_back("Quote", std::move(v));
    t.body = TypeDescription{std::move(e)};
}

// Enumerations take the form of their tagging, with the names the case rules give.
TEST(InterfaceBindings, EnumsFollowTheirTaggingAndCaseRules) {
    CommandRegistry r;
    auto outcome = named(r.collection, "m::Outcome", &register_outcome);
    auto event = named(r.collection, "m::Event", &register_event);
    auto mode = named(r.collection, "m::Mode", &register_plain);
    r.signatures.push_back(command("a", {}, tuple({outcome, event, mode})));
    const auto ts = render(r);
    EXPECT_NE(ts.find("export type Outcome =\n"
                      "  | { status: 'installed' }\n"
                      "  | {\n"
                      "    status: 'sidecar_fallback';\n"
                      "    fallbackReason: string;\n"
                      "  };\n"),
              std::string::npos)
        << ts;
    EXPECT_EQ(ts.find("Hidden"), std::string::npos) << "a skipped variant is not on the wire";
    EXPECT_EQ(ts.find("hidden"), std::string::npos);
    EXPECT_NE(ts.find("export type Event =\n"
                      "  | { event: 'progress'; data: number }\n"
                      "  | { event: 'finished' };\n"),
              std::string::npos)
        << ts;
    EXPECT_NE(ts.find("export type Mode =\n  | 'NotRunning'\n  | 'it\\'s';\n"), std::string::npos)
        << ts;
}

void register_item(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "Item";
    t.module_path = "m";
    t.docs = " An item */ with a closing mark.";
    const Attributes skip_none{{std::string(kSkipIf), std::string("is_none")}};
    t.body = StructBuilder()
                 .field("mixed_port", primitive(Primitive::uint16), " The port.")
                 .field("detail", nullable(describe_string(c)))
                 .field("code", nullable(describe_string(c)), {}, skip_none)
                 .field("item_type", describe_string(c), {},
                        {{"wire:field:rename_serialize", std::string("type")}})
                 .field("tags", describe_ordered_map(c, describe_string(c),
                                                     describe_list(c, describe_string(c))))
                 .skipped_field("file_data")
                 .container("wire:container:rename_all_serialize", std::string("camelCase"))
                 .build();
}

void register_patch(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "Patch";
    t.module_path = "m";
    t.body = StructBuilder()
                 .field("name", nullable(describe_string(c)))
                 .field("count", primitive(Primitive::uint32))
                 .container("wire:container:default", true)
                 .build();
}

void register_view(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "View";
    t.module_path = "m";
    t.body =
        StructBuilder()
            .field("name", describe_string(c))
            .field("caps", named(c, "m::Item", &register_item), {}, {{"wire:field:flatten", true}})
            .build();
}

// An answer's member may be left out only where its writer leaves it out; an argument's
// member wherever its reader lets it be missing.
TEST(InterfaceBindings, RecordsMarkWhatMayBeMissingByDirection) {
    CommandRegistry r;
    auto record = named(r.collection, "m::Item", &register_item);
    auto patch = named(r.collection, "m::Patch", &register_patch);
    auto view = named(r.collection, "m::View", &register_view);
    r.signatures.push_back(command("read", {}, tuple({record, view})));
    r.signatures.push_back(command("write", {{"patch", patch}}, std::nullopt));
    const auto ts = render(r);
    EXPECT_NE(ts.find("/** An item *\\/ with a closing mark. */\n"
                      "export type Item = {\n"
                      "  /** The port. */\n"
                      "  mixedPort: number;\n"
                      "  detail: string | null;\n"
                      "  code?: string;\n"
                      "  type: string;\n"
                      "  tags: { [key: string]: string[] };\n"
                      "};\n"),
              std::string::npos)
        << ts;
    EXPECT_EQ(ts.find("fileData"), std::string::npos);
    EXPECT_NE(ts.find("export type Patch = {\n  name?: string | null;\n  count?: number;\n};\n"),
              std::string::npos)
        << ts;
    EXPECT_NE(ts.find("export type View = {\n  name: string;\n} & Item;\n"), std::string::npos)
        << ts;
}

void register_cycle(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "Value";
    t.module_path = "m";
    EnumDesc e;
    e.variants.emplace_back("Null", VariantDescription{});
    VariantDescription list;
    list.fields.form = Fields::Form::Unnamed;
    list.fields.items.push_back(
        {"", FieldDescription{
                 Boxed(describe_list(c, named(c, "m::Value", &register_cycle))), {}, {}, false}});
    e.variants.emplace_back("Array", std::move(list));
    e.attributes.emplace("wire:container:untagged", true);
    t.body = TypeDescription{std::move(e)};
}

// What the page sends under which key, and what each call resolves and rejects with.
TEST(InterfaceBindings, CommandsListTheirWireKeysAnswersAndFailures) {
    CommandRegistry r;
    auto& c = r.collection;
    auto failure = named(c, "m::Item", &register_item);
    auto value = named(c, "m::Value", &register_cycle);
    r.signatures.push_back(command("nothing", {}, std::nullopt));
    r.signatures.push_back(
        command("restart", {}, describe_result(c, unit(), failure), " Starts over."));
    r.signatures.push_back(
        command("install",
                {{"version", describe_string(c)},
                 {"on_event", describe_channel(c, value)},
                 {"file_data", nullable(describe_string(c))}},
                describe_result(c, describe_list(c, value), describe_string(c))));
    r.signatures.push_back(command("logs", {}, describe_list(c, describe_string(c))));
    r.signatures.push_back(command("plugin:p|get_version", {}, std::nullopt));
    const auto ts = render(r);
    // A plugin's command is named as the page calls it, which is no plain identifier.
    EXPECT_NE(ts.find("  'plugin:p|get_version': {\n"), std::string::npos) << ts;
    EXPECT_NE(ts.find("import type { Channel } from '../shell';\n"), std::string::npos);
    EXPECT_NE(ts.find("export type Value =\n  | null\n  | Value[];\n"), std::string::npos) << ts;
    EXPECT_NE(ts.find("  nothing: {\n    args: Record<string, never>;\n    answer: void;\n"
                      "    failure: never;\n  };\n"),
              std::string::npos)
        << ts;
    EXPECT_NE(ts.find("  /** Starts over. */\n  restart: {\n    args: Record<string, never>;\n"
                      "    answer: void;\n    failure: Item;\n  };\n"),
              std::string::npos)
        << ts;
    EXPECT_NE(ts.find("  install: {\n    args: {\n      version: string;\n"
                      "      onEvent: Channel<Value>;\n      fileData?: string | null;\n    };\n"
                      "    answer: Value[];\n    failure: string;\n  };\n"),
              std::string::npos)
        << ts;
    EXPECT_NE(ts.find("  logs: {\n    args: Record<string, never>;\n    answer: string[];\n"),
              std::string::npos)
        << ts;
    // The built-in types are written in place, never as types of their own.
    EXPECT_EQ(ts.find("export type String"), std::string::npos);
    EXPECT_EQ(ts.find("export type Result"), std::string::npos);
}

void register_other_item(TypeCollection&, NamedTypeDescription& t) {
    t.name = "Item";
    t.module_path = "n";
    t.body = StructBuilder().field("x", primitive(Primitive::bool_)).build();
}

void register_kebab(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "Kebab";
    t.module_path = "m";
    t.body = StructBuilder()
                 .field("a_b", describe_string(c))
                 .container("wire:container:rename_all_serialize", std::string("kebab-case"))
                 .build();
}

// Rather than typing a page loosely, the renderer refuses what it cannot name exactly.
TEST(InterfaceBindings, RefusesTwoTypesOfOneNameAndUnknownCaseRules) {
    CommandRegistry twice;
    twice.signatures.push_back(
        command("a", {},
                tuple({named(twice.collection, "m::Item", &register_item),
                       named(twice.collection, "n::Item", &register_other_item)})));
    auto same_name = tsgen::render_bindings(twice);
    ASSERT_FALSE(same_name);
    EXPECT_EQ(same_name.error().message(), "two types are named Item: m::Item and n::Item");

    CommandRegistry kebab;
    kebab.signatures.push_back(
        command("a", {}, named(kebab.collection, "m::Kebab", &register_kebab)));
    auto rule = tsgen::render_bindings(kebab);
    ASSERT_FALSE(rule);
    EXPECT_EQ(rule.error().message(), "no case rule 'kebab-case' for the field 'a_b'");

    // A type named like one the file itself uses would change what that name means.
    CommandRegistry shadow;
    shadow.signatures.push_back(
        command("a", {},
                named(shadow.collection, "m::Record", [](TypeCollection&, NamedTypeDescription& t) {
                    t.name = "Record";
                    t.body = primitive(Primitive::bool_);
                })));
    auto shadowed = tsgen::render_bindings(shadow);
    ASSERT_FALSE(shadowed);
    EXPECT_EQ(shadowed.error().message(), "m::Record is named like a type the bindings use");
}

}  // namespace
