#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravlin/plugin.hpp"
#include "ipc/handler.hpp"
#include "source_path.hpp"
#include "support/async.hpp"

namespace {

namespace asio = boost::asio;
using Json = base::JsonValue;

asio::awaitable<std::expected<void, cmd::CommandFailure>> restart() {
    co_return std::expected<void, cmd::CommandFailure>{};
}
void cancel() {}
asio::awaitable<std::vector<std::string>> logs(std::optional<std::string> on_event) {
    co_return std::vector<std::string>{on_event.value_or("")};
}

TEST(CommandRegistry, ADuplicateNameStopsStartUpNamingTheFirstRepeat) {
    const ipc::CommandTable table({
        ipc::async_command<&restart>("restart_core"),
        ipc::sync_command<&cancel>("cancel_update_download"),
        ipc::async_command<&restart>("restart_core"),
        ipc::sync_command<&cancel>("Cancel_update_download"),
        ipc::sync_command<&cancel>("cancel_update_download"),
    });
    auto registry = ipc::build_command_registry(table, [](ipc::Call) { return false; });
    ASSERT_FALSE(registry);
    EXPECT_EQ(
        registry.error().message(),
        "Command 'restart_core' is registered multiple times. Remove the duplicate registration.");
}

TEST(CommandRegistry, SignaturesFollowTheBodies) {
    const ipc::CommandTable table({
        ipc::async_command<&restart>("restart_core"),
        ipc::sync_command<&cancel>("cancel_update_download"),
        ipc::async_command<&logs>("get_ruruv_logs", "on_event"),
    });
    auto registry = ipc::build_command_registry(table, [](ipc::Call) { return false; });
    ASSERT_TRUE(registry) << registry.error().message();
    const auto& s = registry->signatures;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(s[0].asynchronous);
    EXPECT_FALSE(s[1].asynchronous);
    // Nothing or a failure is a result of unit; returning nothing at all has no result.
    ASSERT_TRUE(s[0].result);
    EXPECT_EQ(ipc::to_json(*s[0].result)["generics"]["T"], (Json{{"tuple", Json::array()}}));
    EXPECT_FALSE(s[1].result);
    // Declared names stay snake_case; only the wire key is camelCase.
    ASSERT_EQ(s[2].arguments.size(), 1u);
    EXPECT_EQ(s[2].arguments[0].first, "on_event");
    EXPECT_EQ(s[2].docs, "");
}

// Signatures in order and every named type, as the reviewed golden holds them.
Json registry_to_json(const ipc::CommandRegistry& registry) {
    Json commands = Json::array();
    for (const auto& s : registry.signatures) {
        Json args = Json::array();
        for (const auto& [name, ty] : s.arguments)
            args.push_back({{"name", name}, {"type", ipc::to_json(ty)}});
        Json j = {{"name", s.name}, {"async", s.asynchronous}, {"arguments", args}};
        j["result"] = s.result ? ipc::to_json(*s.result) : Json(nullptr);
        if (!s.docs.empty()) j["docs"] = s.docs;
        commands.push_back(std::move(j));
    }
    Json types = Json::object();
    for (const auto& [id, t] : registry.collection.types()) types[id] = ipc::to_json(t);
    Json explicit_refs = Json::array();
    for (const auto& r : registry.collection.explicit_refs())
        explicit_refs.push_back(ipc::to_json(r));
    return {{"commands", commands}, {"types", types}, {"explicit", explicit_refs}};
}

std::filesystem::path golden_path() {
    return ipc_test::source_root() / "tests" / "ipc" / "golden" / "registry.json";
}

// The wire contract of every wired command and type; a change shows up in review.
// TW_UPDATE_GOLDEN=1 rewrites the file.
TEST(CommandRegistry, ApplicationRegistryMatchesTheReviewedGolden) {
    auto registry = ipc::build_command_registry(tw_test::test_runtime().executor());
    ASSERT_TRUE(registry) << registry.error().message();
    const std::string dump = registry_to_json(*registry).dump(2) + "\n";
    if (ipc_test::updating_golden()) {
        std::ofstream(golden_path()) << dump;
        GTEST_SKIP() << "golden rewritten";
    }
    auto golden = ipc_test::read_file(golden_path());
    ASSERT_TRUE(golden) << golden_path();
    EXPECT_EQ(dump, *golden) << "the registry changed; review it and rerun with TW_UPDATE_GOLDEN=1";
    // The settings record and the event catalogue are registered although no command names
    // them.
    ASSERT_EQ(registry->collection.explicit_refs().size(), 2u);
    EXPECT_EQ(ipc::to_json(registry->collection.explicit_refs()[0])["ref"],
              "app_lib::config::pelmar::IPelmar");
    EXPECT_EQ(ipc::to_json(registry->collection.explicit_refs()[1])["ref"],
              "app_lib::core::notify::notification::PelmarEventPayloads");
}

}  // namespace

namespace {

void collect_refs(const Json& j, std::set<std::string>& out) {
    if (j.is_object()) {
        if (auto it = j.find("ref"); it != j.end() && it->is_string())
            out.insert(it->get<std::string>());
        for (const auto& [_, v] : j.items()) collect_refs(v, out);
    } else if (j.is_array()) {
        for (const auto& v : j) collect_refs(v, out);
    }
}

// The dispatcher answers exactly the table's names, which are the reviewed list's; every one
// of them has its signature, in the table's order, so no command is wired undescribed.
TEST(CommandRegistry, EveryDispatchedCommandHasItsSignatureInTableOrder) {
    auto registry = ipc::build_command_registry(tw_test::test_runtime().executor());
    ASSERT_TRUE(registry) << registry.error().message();
    // The core-API plugin's commands follow, as the page calls them.
    std::vector<std::string> table;
    for (const auto& row : ipc::command_table().rows()) table.push_back(row.name);
    for (std::string_view name : dravlin::command_names())
        table.push_back("plugin:mihomo|" + std::string(name));
    std::vector<std::string> described;
    for (const auto& s : registry->signatures) described.push_back(s.name);
    EXPECT_EQ(described, table);
    // And the table is the reviewed list, name for name.
    auto text = ipc_test::read_file(ipc_test::source_root() / "tests" / "ipc" / "expected" /
                                    "registry.json");
    ASSERT_TRUE(text);
    const Json expected = Json::parse(*text);
    std::vector<std::string> reviewed;
    for (const auto& c : expected.at("commands")) reviewed.push_back(c.at("name"));
    EXPECT_EQ(table, reviewed);

    // Every type a signature or description names is described, not left a placeholder.
    const Json dump = registry_to_json(*registry);
    std::set<std::string> refs;
    collect_refs(dump, refs);
    for (const auto& id : refs) {
        const auto* t = registry->collection.types().contains(id)
                            ? &registry->collection.types().at(id)
                            : nullptr;
        ASSERT_NE(t, nullptr) << id << " is named but not registered";
        EXPECT_FALSE(t->name.empty()) << id;
        if (id != "shell::Channel" && t->module_path != "tarnwick_ipc::builtin") {
            EXPECT_TRUE(t->body) << id << " has no description";
        }
    }
}

TEST(CommandRegistry, AFailedSettingsStepOrADuplicateStopsBeforeTheLateTypes) {
    bool late = false;
    auto mark = [&late](ipc::TypeCollection&) { late = true; };
    const ipc::CommandTable twice({
        ipc::async_command<&restart>("restart_core"),
        ipc::async_command<&restart>("restart_core"),
    });
    EXPECT_FALSE(ipc::build_command_registry(
        twice, [](ipc::Call) { return false; }, {}, mark));
    EXPECT_FALSE(late);

    const ipc::CommandTable once({ipc::async_command<&restart>("restart_core")});
    auto failing = [](ipc::TypeCollection&) -> base::Status {
        return base::failf("PlatformPelmarFields is not registered");
    };
    auto stopped = ipc::build_command_registry(
        once, [](ipc::Call) { return false; }, failing, mark);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "PlatformPelmarFields is not registered");
    EXPECT_FALSE(late);

    EXPECT_TRUE(ipc::build_command_registry(
        once, [](ipc::Call) { return false; }, {}, mark));
    EXPECT_TRUE(late);
}

}  // namespace
