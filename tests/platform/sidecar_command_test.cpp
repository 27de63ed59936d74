#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_sidecar.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The lookup in the directory it is handed: names that would leave it are refused, only an
// executable file is a command, and a directory that could not be read is every lookup's
// error.
TEST(SidecarCommand, IsLookedUpInTheDirectoryItIsHanded) {
    tw_test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    std::ofstream(dir / "core") << "#!/bin/sh\n";
    fs::permissions(dir / "core", fs::perms::owner_all);
    std::ofstream(dir / "plain") << "text\n";
    fs::permissions(dir / "plain", fs::perms::owner_read | fs::perms::owner_write);

    auto found = platform::sidecar::command_for(dir, "core");
    ASSERT_TRUE(found) << found.error().chained();
    EXPECT_EQ(found->name, "core");
    EXPECT_EQ(found->program, dir / "core");
    EXPECT_TRUE(found->args.empty());

    struct Case {
        std::string name;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "invalid sidecar name \"\""},
        {".", "invalid sidecar name \".\""},
        {"..", "invalid sidecar name \"..\""},
        {"../core", "invalid sidecar name \"../core\""},
        {"missing", "sidecar missing not found at " + (dir / "missing").string()},
        {"plain", "sidecar plain not found at " + (dir / "plain").string()},
    };
    for (const auto& c : cases) {
        auto refused = platform::sidecar::command_for(dir, c.name);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().message(), c.message) << c.name;
    }

    const platform::sidecar::SearchDir unreadable =
        base::fail(base::Error("failed to locate the application executable"));
    auto lost = platform::sidecar::command_for(unreadable, "core");
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().chained(), "failed to locate the application executable");
}

}  // namespace
