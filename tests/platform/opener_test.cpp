#include "platform/opener.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A launcher standing in for xdg-open: a shell script with the given body, which gets the
// path as "$1".
fs::path write_launcher(const fs::path& dir, const std::string& body) {
    const auto path = dir / "launcher";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(XdgOpener, ALaunchersFailureStatusIsTheOpenersFailure) {
    struct Case {
        std::string body;
        bool ok;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"exit 0", true, ""},
        {"exit 4", false, ": the action failed (exit status 4)"},
        {"exit 3", false, ": a required tool could not be found (exit status 3)"},
        {"exit 2", false, ": the file does not exist (exit status 2)"},
        {"exit 9", false, ": it failed (exit status 9)"},
        {"kill -TERM $$", false, " was ended by signal 15 while opening "},
    };
    tw_test::ScratchDir dir;
    for (const auto& c : cases) {
        const auto launcher = write_launcher(dir.path(), c.body);
        platform::XdgOpener opener({.program = launcher.native(), .answer_wait = 60s});
        auto st = opener.show_folder(dir.path());
        EXPECT_EQ(st.has_value(), c.ok) << c.body;
        if (c.ok) continue;
        const std::string msg = st.error().message();
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.body << ": " << msg;
        EXPECT_NE(msg.find(dir.path().native()), std::string::npos) << msg;
    }
}

TEST(XdgOpener, TheLauncherGetsThePathAsItsOneArgument) {
    tw_test::ScratchDir dir;
    const auto seen = dir.path() / "seen";
    const auto folder = dir.path() / "a folder; with $(spaces)";
    fs::create_directory(folder);
    const auto launcher =
        write_launcher(dir.path(), "printf '%s|%s' \"$#\" \"$1\" > '" + seen.native() + "'");
    platform::XdgOpener opener({.program = launcher.native(), .answer_wait = 60s});
    ASSERT_TRUE(opener.show_folder(folder));
    EXPECT_EQ(tw_test::read_file(seen), "1|" + folder.native());
}

TEST(XdgOpener, ALauncherStillRunningAfterTheWaitCountsAsOpened) {
    tw_test::ScratchDir dir;
    // The launcher waits for the test's word on a pipe, so it outlives the opener's wait.
    const auto fifo = dir.path() / "hold";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto launcher = write_launcher(dir.path(), "read line < '" + fifo.native() + "'");
    platform::XdgOpener opener({.program = launcher.native(), .answer_wait = 50ms});
    EXPECT_TRUE(opener.show_folder(dir.path()));
    // Lets it end; the opener's reaper collects it.
    std::ofstream(fifo) << "done\n";
}

TEST(XdgOpener, NothingStartsForAMissingFileOrAMissingLauncher) {
    tw_test::ScratchDir dir;
    const auto seen = dir.path() / "seen";
    const auto launcher = write_launcher(dir.path(), "touch '" + seen.native() + "'");
    platform::XdgOpener opener({.program = launcher.native(), .answer_wait = 60s});
    EXPECT_FALSE(opener.open(dir.path() / "missing", std::nullopt));
    EXPECT_FALSE(fs::exists(seen));

    platform::XdgOpener absent({.program = (dir.path() / "no-such-launcher").native()});
    auto st = absent.show_folder(dir.path());
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().chained().find("failed to start"), std::string::npos)
        << st.error().chained();
}

}  // namespace
