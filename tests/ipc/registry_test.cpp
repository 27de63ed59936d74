#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ipc/handler.hpp"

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

std::filesystem::path golden_path() {
    if (const char* src = std::getenv("TARNWICK_SOURCE_DIR")) {
        return std::filesystem::path(src) / "tests" / "ipc" / "golden" / "registry.json";
    }
    // Outside ctest: this file's path is relative to the build directory above the binary.
    std::filesystem::path here(__FILE__);
    if (here.is_relative())
        here = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / here;
    return std::filesystem::weakly_canonical(here).parent_path() / "golden" / "registry.json";
}

// The wire contract of every wired command and type; a change shows up in review.
// TW_UPDATE_GOLDEN=1 rewrites the file.
TEST(CommandRegistry, ApplicationRegistryMatchesTheReviewedGolden) {
    auto registry = ipc::build_command_registry();
    ASSERT_TRUE(registry) << registry.error().message();
    const std::string dump = ipc::registry_to_json(*registry).dump(2) + "\n";
    if (const char* u = std::getenv("TW_UPDATE_GOLDEN");
        u != nullptr && std::string_view(u) == "1") {
        std::ofstream(golden_path()) << dump;
        GTEST_SKIP() << "golden rewritten";
    }
    std::ifstream in(golden_path());
    ASSERT_TRUE(in) << golden_path();
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(dump, golden.str())
        << "the registry changed; review it and rerun with TW_UPDATE_GOLDEN=1";
    // The settings record is registered although no argument names it first.
    ASSERT_EQ(registry->collection.explicit_refs().size(), 1u);
    EXPECT_EQ(ipc::to_json(registry->collection.explicit_refs()[0])["ref"],
              "app_lib::config::pelmar::IPelmar");
}

}  // namespace
