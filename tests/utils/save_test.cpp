#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/async.hpp"
#include "support/save_faults.hpp"
#include "support/temp_home.hpp"
#include "utils/help.hpp"

namespace {

namespace fs = std::filesystem;
namespace help = utils::help;
using help::SaveStep;

base::Status save(const fs::path& target, std::string data,
                  std::function<std::string()> temp_id = {}) {
    return tw_test::block_on(help::save_yaml(target, std::move(data), std::move(temp_id)));
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(TempName, ReplacesTheLastExtension) {
    const std::string pid = std::to_string(::getpid());
    struct Case {
        const char* target;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {"/x/config.yaml", "config.tmp-" + pid + "-ID"},
             {"/x/archive.tar.gz", "archive.tar.tmp-" + pid + "-ID"},
             {"/x/noext", "noext.tmp-" + pid + "-ID"},
             {"/x/.hidden", ".hidden.tmp-" + pid + "-ID"},
             {"/x/trailing.", "trailing.tmp-" + pid + "-ID"},
         }) {
        EXPECT_EQ(help::temp_file_name(c.target, "ID"), c.expected) << c.target;
    }
}

TEST(TempName, RandomIdsUseTheUrlSafeAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = help::random_temp_id();
        ASSERT_EQ(id.size(), 21u);
        EXPECT_EQ(id.find_first_not_of(
                      "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                  std::string::npos)
            << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(SaveYaml, CreatesReplacesAndKeepsTheMode) {
    tw_test::TempAppHome home;
    auto target = home.path() / "config.yaml";

    ASSERT_TRUE(save(target, "a: 1\n"));
    EXPECT_EQ(tw_test::read_file(target), "a: 1\n");
    // A new file is private to the user, like the rest of the app home.
    EXPECT_EQ(mode_of(target), 0600u);

    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(save(target, "b: 2\n"));
    EXPECT_EQ(tw_test::read_file(target), "b: 2\n");
    EXPECT_EQ(mode_of(target), 0640u);

    ASSERT_TRUE(save(target, ""));
    EXPECT_EQ(tw_test::read_file(target), "");
    EXPECT_EQ(names_in(home.path()), std::set<std::string>{"config.yaml"});
}

TEST(SaveYaml, LinkIsReplacedNotFollowed) {
    tw_test::TempAppHome home;
    auto elsewhere = home.root() / "elsewhere.yaml";
    tw_test::write_file(elsewhere, "outside");
    ::chmod(elsewhere.c_str(), 0604);
    auto target = home.path() / "profiles.yaml";
    fs::create_symlink(elsewhere, target);

    ASSERT_TRUE(save(target, "items: []\n"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(tw_test::read_file(target), "items: []\n");
    EXPECT_EQ(tw_test::read_file(elsewhere), "outside");
    // The mode of the link's destination is not copied.
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(SaveYaml, TakenTemporaryNameDrawsANewId) {
    tw_test::TempAppHome home;
    auto target = home.path() / "pelmar.yaml";
    const std::string taken(21, 'A'), fresh(21, 'B');
    auto taken_path = home.path() / help::temp_file_name(target, taken);
    tw_test::write_file(taken_path, "someone else's");
    std::vector<std::string> ids{taken, fresh};
    std::size_t next = 0;
    auto draw = [&] { return ids.at(next++); };

    ASSERT_TRUE(save(target, "x: 1\n", draw));
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(tw_test::read_file(target), "x: 1\n");
    EXPECT_EQ(tw_test::read_file(taken_path), "someone else's");
    EXPECT_EQ(names_in(home.path()),
              (std::set<std::string>{"pelmar.yaml", taken_path.filename().string()}));
}

TEST(SaveYaml, FailureAtAnyStepKeepsTheOldFileAndLeavesNoTemporary) {
    struct Case {
        SaveStep step;
        std::string message;  // with {} for the target path
        bool fails = true;
    };
    const std::vector<Case> cases{
        {SaveStep::Create, "failed to create temporary file"},
        {SaveStep::Write, "failed to write temporary file for \"{}\""},
        {SaveStep::Flush, "failed to flush temporary file for \"{}\""},
        {SaveStep::Inspect, "failed to inspect file \"{}\""},
        {SaveStep::Preserve, "failed to preserve permissions for \"{}\""},
        {SaveStep::Rename, "failed to replace file \"{}\""},
        // The new content is already in place; only the directory sync is missing.
        {SaveStep::SyncDir, "", false},
    };
    for (const auto& c : cases) {
        tw_test::TempAppHome home;
        auto target = home.path() / "config.yaml";
        tw_test::write_file(target, "old: true\n");
        tw_test::FailingSaves faults([&c](SaveStep s) {
            return s == c.step ? std::make_error_code(std::errc::io_error) : std::error_code{};
        });
        auto r = save(target, "new: true\n");
        SCOPED_TRACE(static_cast<int>(c.step));
        if (!c.fails) {
            EXPECT_TRUE(r);
            EXPECT_EQ(tw_test::read_file(target), "new: true\n");
        } else {
            ASSERT_FALSE(r);
            auto expected = fmt::format(fmt::runtime(c.message), target.string());
            if (c.step == SaveStep::Create) {
                EXPECT_TRUE(r.error().message().starts_with(expected + " \"" +
                                                            home.path().string() + "/config.tmp-"))
                    << r.error().message();
                EXPECT_TRUE(r.error().message().ends_with("\" for \"" + target.string() + "\""));
            } else {
                EXPECT_EQ(r.error().message(), expected);
            }
            EXPECT_EQ(r.error().code(), std::errc::io_error);
            EXPECT_EQ(tw_test::read_file(target), "old: true\n");
        }
        EXPECT_EQ(names_in(home.path()), std::set<std::string>{"config.yaml"});
    }
}

// A scratch save skips the two syncs but keeps every other step, each asked of the hook.
TEST(SaveYaml, ScratchSaveSyncsNothingAndFailsAtEveryOtherStep) {
    tw_test::TempAppHome home;
    auto target = home.path() / "check.yaml";
    tw_test::write_file(target, "old: true\n");
    std::vector<SaveStep> asked;
    std::optional<SaveStep> failing;
    tw_test::FailingSaves faults([&](SaveStep s) {
        asked.push_back(s);
        const bool sync = s == SaveStep::Flush || s == SaveStep::SyncDir;
        return sync || s == failing ? std::make_error_code(std::errc::io_error) : std::error_code{};
    });
    auto scratch = [&target](std::string data) {
        return tw_test::block_on(help::save_scratch(target, std::move(data)));
    };
    ASSERT_TRUE(scratch("new: true\n"));
    EXPECT_EQ(tw_test::read_file(target), "new: true\n");
    EXPECT_EQ(asked, (std::vector<SaveStep>{SaveStep::Create, SaveStep::Write, SaveStep::Inspect,
                                            SaveStep::Preserve, SaveStep::Rename}));
    for (auto step : {SaveStep::Create, SaveStep::Write, SaveStep::Inspect, SaveStep::Preserve,
                      SaveStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        failing = step;
        EXPECT_FALSE(scratch("lost: true\n"));
        EXPECT_EQ(tw_test::read_file(target), "new: true\n");
        EXPECT_EQ(names_in(home.path()), std::set<std::string>{"check.yaml"});
    }
}

TEST(SaveYaml, LostBackgroundTaskIsAFailure) {
    tw_test::TempAppHome home;
    auto target = home.path() / "config.yaml";
    tw_test::write_file(target, "old\n");
    tw_test::FailingSaves faults([](SaveStep s) -> std::error_code {
        if (s == SaveStep::Preserve) throw std::runtime_error("task died");
        return {};
    });
    auto r = save(target, "new\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chained(), "failed to preserve permissions for \"" + target.string() +
                                       "\": background task failed");
    EXPECT_EQ(tw_test::read_file(target), "old\n");
    EXPECT_EQ(names_in(home.path()), std::set<std::string>{"config.yaml"});
}

TEST(SaveYaml, RealRenameFailureOverADirectory) {
    tw_test::TempAppHome home;
    auto target = home.path() / "profiles";
    home.write("profiles/a.yaml", "kept");
    auto r = save(target, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to replace file \"" + target.string() + "\"");
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(home.read("profiles/a.yaml"), "kept");
    EXPECT_EQ(names_in(home.path()), std::set<std::string>{"profiles"});
}

TEST(SaveYaml, MissingDirectoryFailsAtCreation) {
    tw_test::TempAppHome home;
    auto target = home.path() / "nowhere" / "config.yaml";
    auto r = save(target, "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("failed to create temporary file"));
    EXPECT_EQ(r.error().code(), std::errc::no_such_file_or_directory);
}

}  // namespace
