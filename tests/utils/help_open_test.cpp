#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/clock.hpp"
#include "platform/opener.hpp"
#include "support/recording_opener.hpp"
#include "support/temp_home.hpp"
#include "utils/help.hpp"

namespace {

namespace fs = std::filesystem;
namespace help = utils::help;
using Call = tw_test::RecordingOpener::Call;

// A fixed local time: 23:40:05 on 15 December 2026, in UTC.
class Snapshot : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        if (tz) old_tz_ = tz;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = 15;
        tm.tm_hour = 23;
        tm.tm_min = 40;
        tm.tm_sec = 5;
        clock_.set_wall(std::chrono::system_clock::from_time_t(::timegm(&tm)));
    }
    void TearDown() override {
        if (old_tz_)
            ::setenv("TZ", old_tz_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    base::ManualClock clock_;
    base::ScopedTimeSource scoped_{clock_};
    std::optional<std::string> old_tz_;
    tw_test::TempAppHome home_;
};

TEST_F(Snapshot, NamedAfterTheStemAndTheLocalTime) {
    struct Case {
        const char* source;
        const char* snapshot;
    };
    for (auto c : {Case{"logs/latest.log", "logs/temp/latest_2026-12-15_23-40-05.log"},
                   Case{"logs/service/service_latest.log",
                        "logs/service/temp/service_latest_2026-12-15_23-40-05.log"},
                   Case{"logs/noext", "logs/temp/noext_2026-12-15_23-40-05.log"},
                   Case{"logs/.hidden", "logs/temp/.hidden_2026-12-15_23-40-05.log"}}) {
        auto source = home_.write(c.source, std::string("content of ") + c.source);
        auto snap = help::snapshot_log_file(source);
        ASSERT_TRUE(snap) << snap.error().message();
        EXPECT_EQ(*snap, home_.path() / c.snapshot);
        EXPECT_EQ(tw_test::read_file(*snap), std::string("content of ") + c.source);
    }
    // A second snapshot within the same second replaces the first.
    auto source = home_.write("logs/latest.log", "newer");
    ASSERT_TRUE(help::snapshot_log_file(source));
    EXPECT_EQ(home_.read("logs/temp/latest_2026-12-15_23-40-05.log"), "newer");
}

TEST_F(Snapshot, Failures) {
    auto invalid = help::snapshot_log_file("/");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "Invalid log path");
    EXPECT_FALSE(help::snapshot_log_file(""));

    // A file where the temp directory belongs.
    auto source = home_.write("a/latest.log", "x");
    home_.write("a/temp", "");
    auto dir_err = help::snapshot_log_file(source);
    ASSERT_FALSE(dir_err);
    EXPECT_TRUE(dir_err.error().message().starts_with("failed to create log snapshot directory " +
                                                      (home_.path() / "a/temp").string() + ": "))
        << dir_err.error().message();

    auto missing = help::snapshot_log_file(home_.path() / "logs/latest.log");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "failed to copy log snapshot from " + (home_.path() / "logs/latest.log").string() +
                  " to " + (home_.path() / "logs/temp/latest_2026-12-15_23-40-05.log").string() +
                  ": No such file or directory");
}

class OpenFile : public ::testing::Test {
  protected:
    tw_test::RecordingOpener fake_;
    tw_test::TempAppHome home_;
};

TEST_F(OpenFile, FoldersAreShownAndFilesOpened) {
    fs::create_directories(home_.path() / "profiles");
    auto file = home_.write("profiles/a.yaml", "");
    fs::create_directory_symlink(home_.path() / "profiles", home_.path() / "link");

    ASSERT_TRUE(help::open_file(fake_, home_.path() / "profiles/../profiles"));
    ASSERT_TRUE(help::open_file(fake_, file));
    // A link to a directory is opened like a file.
    ASSERT_TRUE(help::open_file(fake_, home_.path() / "link"));
    EXPECT_EQ(fake_.calls(), (std::vector<Call>{
                                 {"show_folder", home_.path() / "profiles", std::nullopt},
                                 {"open", file, std::nullopt},
                                 {"open", home_.path() / "link", std::nullopt},
                             }));
}

TEST_F(OpenFile, FolderViewFailureFallsBackToExplore) {
    fake_.fail_show_folder("no file manager");
    ASSERT_TRUE(help::open_file(fake_, home_.path()));
    EXPECT_EQ(fake_.calls(), (std::vector<Call>{{"show_folder", home_.path(), std::nullopt},
                                                {"open", home_.path(), "explore"}}));
}

TEST_F(OpenFile, MissingPathIsHandedOverAndItsFailureReturned) {
    fake_.fail_open("No such file or directory");
    auto r = help::open_file(fake_, home_.path() / "missing.yaml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No such file or directory");
    EXPECT_EQ(fake_.calls(),
              (std::vector<Call>{{"open", home_.path() / "missing.yaml", std::nullopt}}));

    // The real opener refuses a missing path without starting anything.
    platform::XdgOpener xdg;
    auto real = xdg.open(home_.path() / "missing.yaml", std::nullopt);
    ASSERT_FALSE(real);
    EXPECT_EQ(real.error().code(), std::errc::no_such_file_or_directory);
}

TEST_F(OpenFile, AppLogOpensASnapshot) {
    home_.write("logs/latest.log", "log line\n");
    ASSERT_TRUE(help::open_app_log(fake_));
    auto calls = fake_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "open");
    EXPECT_EQ(calls[0].path.parent_path(), home_.path() / "logs" / "temp");
    EXPECT_EQ(tw_test::read_file(calls[0].path), "log line\n");

    // Without a log there is nothing to open.
    fs::remove(home_.path() / "logs/latest.log");
    EXPECT_FALSE(help::open_app_log(fake_));
    EXPECT_EQ(fake_.calls().size(), 1u);
}

}  // namespace
