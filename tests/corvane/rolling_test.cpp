#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "corvane/rolling.hpp"
#include "support/fake_wall_clock.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tw_test::FakeWallClock;
using tw_test::kSampleMs;
using tw_test::list_names;
using tw_test::read_file;
using tw_test::read_lines;

// "line-0042" and nothing else, so sizes are easy to reason about.
base::Status bare_format(std::string& out, const corvane::Record& r) {
    if (r.text == "unformattable") return base::fail("no form for this line");
    out += r.text;
    return {};
}

corvane::FileWriterSettings small_settings(const fs::path& dir, std::uint64_t max_bytes,
                                           std::uint64_t count) {
    corvane::FileWriterSettings s;
    s.directory = dir;
    s.max_bytes = max_bytes;
    s.max_files = count;
    s.format = &bare_format;
    return s;
}

void write_text(corvane::RollingFileWriter& w, const std::string& text) {
    corvane::Record r;
    r.text = text;
    w.write(r);
}

TEST(RollingFileWriter, RotatesAtTheSizeLimitAndKeepsTheConfiguredCount) {
    FakeWallClock clock(kSampleMs);
    tw_test::ScratchDir dir;
    { std::ofstream(dir.path() / "startup.log") << "kept\n"; }
    auto w = corvane::RollingFileWriter::create(small_settings(dir.path(), 100, 3));
    ASSERT_TRUE(w) << w.error().message();
    // 10 bytes a line: ten lines fill a file exactly; the eleventh starts a new one.
    for (int i = 0; i < 95; ++i) {
        write_text(**w, fmt::format("line-{:04}", i));
        clock.advance(1000);
    }
    ASSERT_TRUE((*w)->flush());

    auto names = list_names(dir.path());
    // Files were started at 14:03:07, :17, ... ; the three newest rotated ones are kept.
    std::vector<std::string> expected = {"2025-03-01_14-04-07.log", "2025-03-01_14-04-17.log",
                                         "2025-03-01_14-04-27.log", "latest.log", "startup.log"};
    EXPECT_EQ(names, expected);
    for (const auto& n : names) EXPECT_LE(fs::file_size(dir.path() / n), 100u) << n;

    // What is kept is the newest lines, contiguous, none lost at a rotation.
    std::vector<std::string> kept;
    for (const auto& n : {"2025-03-01_14-04-07.log", "2025-03-01_14-04-17.log",
                          "2025-03-01_14-04-27.log", "latest.log"})
        for (auto& l : read_lines(dir.path() / n)) kept.push_back(l);
    ASSERT_EQ(kept.size(), 35u);
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], fmt::format("line-{:04}", 60 + i));
    EXPECT_EQ(read_file(dir.path() / "startup.log"), "kept\n");
}

// Logs quote settings and addresses: the directory made for them and every file, the
// current one and the rotated ones, are the user's alone.
TEST(RollingFileWriter, TheLogDirectoryAndEveryFileArePrivate) {
    FakeWallClock clock(kSampleMs);
    tw_test::ScratchDir dir;
    const fs::path logs = dir.path() / "home" / "logs";
    auto w = corvane::RollingFileWriter::create(small_settings(logs, 10, 5));
    ASSERT_TRUE(w) << w.error().message();
    for (int i = 0; i < 3; ++i) {
        write_text(**w, fmt::format("line-{:04}", i));
        clock.advance(1000);
    }
    ASSERT_TRUE((*w)->flush());
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(logs), fs::perms::owner_all);
    EXPECT_EQ(mode(logs.parent_path()), fs::perms::owner_all);
    const auto names = list_names(logs);
    ASSERT_GE(names.size(), 3u);
    for (const auto& n : names)
        EXPECT_EQ(mode(logs / n), fs::perms::owner_read | fs::perms::owner_write) << n;
}

TEST(RollingFileWriter, ManyRotationsWithinOneSecondGetRestartCounters) {
    FakeWallClock clock(kSampleMs);
    tw_test::ScratchDir dir;
    auto w = corvane::RollingFileWriter::create(small_settings(dir.path(), 10, 5));
    ASSERT_TRUE(w);
    for (int i = 0; i < 4; ++i) write_text(**w, fmt::format("line-{:04}", i));
    ASSERT_TRUE((*w)->flush());
    std::vector<std::string> expected = {"2025-03-01_14-03-07.log",
                                         "2025-03-01_14-03-07.restart-0001.log",
                                         "2025-03-01_14-03-07.restart-0002.log", "latest.log"};
    EXPECT_EQ(list_names(dir.path()), expected);
    EXPECT_EQ(read_file(dir.path() / "latest.log"), "line-0003\n");
    EXPECT_EQ(read_file(dir.path() / "2025-03-01_14-03-07.log"), "line-0000\n");
}

TEST(RollingFileWriter, ANameFreedByTheCleanUpIsNotReused) {
    FakeWallClock clock(kSampleMs);
    tw_test::ScratchDir dir;
    auto w = corvane::RollingFileWriter::create(small_settings(dir.path(), 10, 1));
    ASSERT_TRUE(w);
    for (int i = 0; i < 5; ++i) write_text(**w, fmt::format("line-{:04}", i));
    ASSERT_TRUE((*w)->flush());
    std::vector<std::string> expected = {"2025-03-01_14-03-07.restart-0003.log", "latest.log"};
    EXPECT_EQ(list_names(dir.path()), expected);
    EXPECT_EQ(read_file(dir.path() / expected[0]), "line-0003\n");
}

TEST(RollingFileWriter, AZeroLimitGivesEachLineItsOwnFile) {
    FakeWallClock clock(kSampleMs);
    tw_test::ScratchDir dir;
    auto w = corvane::RollingFileWriter::create(small_settings(dir.path(), 0, 8));
    ASSERT_TRUE(w);
    for (int i = 0; i < 3; ++i) write_text(**w, fmt::format("line-{:04}", i));
    ASSERT_TRUE((*w)->flush());
    EXPECT_EQ(list_names(dir.path()).size(), 3u);
    EXPECT_EQ(read_file(dir.path() / "latest.log"), "line-0002\n");
}

TEST(RollingFileWriter, AnEarlierRunsCurrentFileIsMovedAside) {
    FakeWallClock clock(kSampleMs);
    tw_test::ScratchDir dir;
    { std::ofstream(dir.path() / "sidecar_latest.log") << "old run\n"; }
    auto s = small_settings(dir.path(), 1000, 8);
    s.base_name = "sidecar";
    auto w = corvane::RollingFileWriter::create(s);
    ASSERT_TRUE(w);
    write_text(**w, "new run");
    (*w)->shutdown();
    EXPECT_EQ(read_file(dir.path() / "sidecar_2025-03-01_14-03-07.log"), "old run\n");
    EXPECT_EQ(read_file(dir.path() / "sidecar_latest.log"), "new run\n");
}

TEST(RollingFileWriter, BuffersUntilFlushOrFullBuffer) {
    FakeWallClock clock(kSampleMs);
    tw_test::ScratchDir dir;
    auto s = small_settings(dir.path(), 1 << 20, 8);
    s.buffer_size = 25;
    s.flush_interval = std::chrono::hours(1);
    auto w = corvane::RollingFileWriter::create(s);
    ASSERT_TRUE(w);
    write_text(**w, "line-0000");
    EXPECT_EQ(read_file(dir.path() / "latest.log"), "");
    write_text(**w, "line-0001");
    write_text(**w, "line-0002");  // passes 25 bytes: written out
    EXPECT_EQ(read_lines(dir.path() / "latest.log").size(), 3u);
    write_text(**w, "line-0003");
    ASSERT_TRUE((*w)->flush());
    EXPECT_EQ(read_lines(dir.path() / "latest.log").size(), 4u);
}

TEST(RollingFileWriter, ResetAppliesInPlaceOrKeepsTheOldSettings) {
    FakeWallClock clock(kSampleMs);
    tw_test::ScratchDir dir;
    auto w = corvane::RollingFileWriter::create(small_settings(dir.path() / "a", 1000, 8));
    ASSERT_TRUE(w);
    write_text(**w, "line-0000");

    { std::ofstream(dir.path() / "blocker") << "x"; }
    auto bad = (*w)->reset(small_settings(dir.path() / "blocker" / "sub", 1000, 8));
    EXPECT_FALSE(bad);
    write_text(**w, "line-0001");

    ASSERT_TRUE((*w)->reset(small_settings(dir.path() / "a", 20, 1)));
    write_text(**w, "line-0002");  // 30 bytes would pass 20: rotates first
    ASSERT_TRUE((*w)->flush());
    EXPECT_EQ(read_file(dir.path() / "a" / "latest.log"), "line-0002\n");
    EXPECT_EQ(read_file(dir.path() / "a" / "2025-03-01_14-03-07.log"), "line-0000\nline-0001\n");

    ASSERT_TRUE((*w)->reset(small_settings(dir.path() / "b", 1000, 8)));
    write_text(**w, "line-0003");
    ASSERT_TRUE((*w)->flush());
    EXPECT_EQ(read_file(dir.path() / "b" / "latest.log"), "line-0003\n");
    EXPECT_EQ(read_file(dir.path() / "a" / "latest.log"), "line-0002\n");
}

TEST(RollingFileWriter, ALineThatCannotBeFormattedIsReportedAndLost) {
    FakeWallClock clock(kSampleMs);
    tw_test::ScratchDir dir;
    auto w = corvane::RollingFileWriter::create(small_settings(dir.path(), 1000, 8));
    ASSERT_TRUE(w);
    testing::internal::CaptureStderr();
    write_text(**w, "unformattable");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "corvane: failed to format log line: no form for this line\n");
    write_text(**w, "line-0001");
    ASSERT_TRUE((*w)->flush());
    EXPECT_EQ(read_file(dir.path() / "latest.log"), "line-0001\n");
}

TEST(RollingFileWriter, FailsWhenTheDirectoryCannotBeMade) {
    tw_test::ScratchDir dir;
    { std::ofstream(dir.path() / "file") << "x"; }
    auto w =
        corvane::RollingFileWriter::create(small_settings(dir.path() / "file" / "logs", 100, 1));
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().message().find("failed to create log directory"), std::string::npos);
}

}  // namespace
