#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "feat/backup.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"
#include "support/zip_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using feat::backup::HomeSwitch;

void put_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    tw_test::write_file(p, text);
}

std::vector<std::string> beside_home(const fs::path& home) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home.parent_path()))
        if (e.path() != home) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A journal names a staging directory whose moves were cut halfway: the start moves the
// rest in. Without a journal a staging directory is dropped; what is not ours stays.
TEST(RestoreSwitch, AStartFinishesAJournaledSwitchAndDropsAnUnjournaledOne) {
    tw_test::ScratchDir scratch;
    const fs::path home = scratch.path() / "tarnwick";
    put_file(home / "config.yaml", "new config");  // moved before the cut
    put_file(home / "profiles.yaml", "old list");
    put_file(home / "profiles" / "a.yaml", "old a");
    put_file(home / "profiles" / "other.yaml", "other");
    put_file(home / "singleton-instance.lock", "");
    const fs::path staging = scratch.path() / ".tarnwick-restore-abc123";
    put_file(staging / "profiles.yaml", "new list");
    put_file(staging / "profiles" / "a.yaml", "new a");
    put_file(staging / "profiles" / "b.yaml", "new b");
    put_file(scratch.path() / ".tarnwick-restore.journal", ".tarnwick-restore-abc123\n");
    put_file(scratch.path() / ".tarnwick-restore-zzz999" / "config.yaml", "half staged");
    put_file(scratch.path() / ".tarnwick-restore.journal.tmp", ".tarnwick-restore-zzz9");
    put_file(scratch.path() / ".other-restore-abc123" / "config.yaml", "not ours");

    EXPECT_TRUE(feat::backup::recover_interrupted_restore(home).has_value());
    auto tree = tw_test::zip::tree(home);
    EXPECT_EQ(tree, (std::map<std::string, std::string>{{"config.yaml", "f:new config"},
                                                        {"profiles", "d"},
                                                        {"profiles.yaml", "f:new list"},
                                                        {"profiles/a.yaml", "f:new a"},
                                                        {"profiles/b.yaml", "f:new b"},
                                                        {"profiles/other.yaml", "f:other"},
                                                        {"singleton-instance.lock", "f:"}}));
    EXPECT_EQ(beside_home(home), std::vector<std::string>{".other-restore-abc123"});

    // A journal naming something that is not a staging directory of this home moves nothing.
    put_file(scratch.path() / ".other-restore-abc123" / "profiles.yaml", "not ours");
    put_file(scratch.path() / ".tarnwick-restore.journal", "../.other-restore-abc123\n");
    put_file(staging / "config.yaml", "half");
    EXPECT_TRUE(feat::backup::recover_interrupted_restore(home).has_value());
    EXPECT_EQ(tw_test::zip::tree(home), tree);
    EXPECT_EQ(beside_home(home), std::vector<std::string>{".other-restore-abc123"});
}

// A start that cannot finish a journaled restore (a directory, not empty, stands where a
// restored file goes: a rename fails on it whoever runs) keeps the staging directory and the
// journal and says why; a start after the obstacle has gone finishes the restore.
TEST(RestoreSwitch, ABlockedMoveIsKeptForALaterStartThatFinishesIt) {
    tw_test::ScratchDir scratch;
    const fs::path home = scratch.path() / "tarnwick";
    put_file(home / "profiles.yaml", "old list");
    put_file(home / "profiles" / "b.yaml" / "in the way", "");
    const fs::path staging = scratch.path() / ".tarnwick-restore-abc123";
    put_file(staging / "profiles" / "a.yaml", "new a");
    put_file(staging / "profiles" / "b.yaml", "new b");
    put_file(staging / "profiles.yaml", "new list");
    const fs::path journal = scratch.path() / ".tarnwick-restore.journal";
    put_file(journal, ".tarnwick-restore-abc123\n");

    auto blocked = feat::backup::recover_interrupted_restore(home);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_NE(blocked.error().chained().find((home / "profiles" / "b.yaml").string()),
              std::string::npos)
        << blocked.error().chained();
    EXPECT_EQ(tw_test::read_file(home / "profiles" / "a.yaml"), "new a");
    EXPECT_EQ(tw_test::read_file(home / "profiles.yaml"), "old list");
    EXPECT_EQ(tw_test::read_file(journal), ".tarnwick-restore-abc123\n");
    EXPECT_EQ(
        tw_test::zip::tree(staging),
        (std::map<std::string, std::string>{
            {"profiles", "d"}, {"profiles/b.yaml", "f:new b"}, {"profiles.yaml", "f:new list"}}));

    fs::remove_all(home / "profiles" / "b.yaml");
    ASSERT_TRUE(feat::backup::recover_interrupted_restore(home).has_value());
    EXPECT_EQ(tw_test::zip::tree(home),
              (std::map<std::string, std::string>{{"profiles", "d"},
                                                  {"profiles.yaml", "f:new list"},
                                                  {"profiles/a.yaml", "f:new a"},
                                                  {"profiles/b.yaml", "f:new b"}}));
    EXPECT_TRUE(beside_home(home).empty());
}

// A staged file whose place in the home is a directory fails the switch before its journal:
// the home stays as it was and the staging goes.
TEST(RestoreSwitch, ADirectoryInAStagedFilesPlaceFailsBeforeAnythingMoves) {
    tw_test::ScratchDir scratch;
    const fs::path home = scratch.path() / "tarnwick";
    put_file(home / "config.yaml", "old");
    fs::create_directories(home / "profiles" / "a.yaml");
    const auto before = tw_test::zip::tree(home);
    {
        auto sw = HomeSwitch::begin(home);
        ASSERT_TRUE(sw.has_value());
        put_file(sw->staging() / "config.yaml", "new");
        put_file(sw->staging() / "profiles" / "a.yaml", "new a");
        auto committed = sw->commit();
        ASSERT_FALSE(committed.has_value());
        EXPECT_NE(committed.error().chained().find("a.yaml"), std::string::npos)
            << committed.error().chained();
    }
    EXPECT_EQ(tw_test::zip::tree(home), before);
    EXPECT_TRUE(beside_home(home).empty());
}

}  // namespace
