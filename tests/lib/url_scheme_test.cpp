#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/resolve/jobs.hpp"
#include "support/log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "utils/help_scheme.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

class UrlSchemeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
        utils::help::set_command_runner(
            [this](const std::vector<std::string>& argv) -> base::Result<int> {
                std::lock_guard lock(mutex_);
                commands_.push_back(argv);
                if (tools_missing_) return base::fail("No such file or directory");
                return 0;
            });
    }
    void TearDown() override {
        utils::help::set_command_runner(nullptr);
        utils::help::set_executable_override(std::nullopt);
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    fs::path apps() const { return data_.path() / "applications"; }
    fs::path entry() const { return apps() / "tarnwick-url-scheme.desktop"; }
    std::vector<std::vector<std::string>> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }

    testsupport::ScratchDir data_;
    std::optional<std::string> saved_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> commands_;
    bool tools_missing_ = false;
};

TEST_F(UrlSchemeTest, TheEntryNamesTheExecutableQuotedAndFollowsItWhenItMoves) {
    utils::help::set_executable_override("/opt/My Apps/tarnwick");
    fs::create_directories(apps());
    { std::ofstream(apps() / "other.desktop") << "kept"; }
    ASSERT_TRUE(utils::help::register_url_scheme());
    EXPECT_EQ(read_file(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tarnwick\n"
              "Comment=Tarnwick URL Scheme Protocol\n"
              "Icon=/opt/My Apps/tarnwick\n"
              "Exec=\"/opt/My Apps/tarnwick\" %u\n"
              "MimeType=x-scheme-handler/ruruv;\n"
              "NoDisplay=true\n"
              "Terminal=false\n");
    EXPECT_EQ(commands(),
              (std::vector<std::vector<std::string>>{
                  {"xdg-mime", "default", "tarnwick-url-scheme.desktop", "x-scheme-handler/ruruv"},
                  {"update-desktop-database", apps().string()}}));

    utils::help::set_executable_override("/usr/lib/tarnwick/tarnwick");
    ASSERT_TRUE(utils::help::register_url_scheme());
    const std::string moved = read_file(entry());
    EXPECT_NE(moved.find("Exec=\"/usr/lib/tarnwick/tarnwick\" %u\n"), std::string::npos) << moved;
    EXPECT_EQ(moved.find("My Apps"), std::string::npos) << moved;
    EXPECT_EQ(read_file(apps() / "other.desktop"), "kept");
    // Only the entry itself is left behind, no temporary file.
    EXPECT_EQ(testsupport::list_names(apps()),
              (std::vector<std::string>{"other.desktop", "tarnwick-url-scheme.desktop"}));
}

TEST_F(UrlSchemeTest, CharactersTheLauncherReadsSpeciallyAreEscaped) {
    // A quote, a dollar, a percent and a backslash in the path.
    EXPECT_NE(utils::help::scheme_desktop_entry("/opt/a\"b$c%d\\e/tarnwick")
                  .find("Exec=\"/opt/a\\\\\"b\\\\$c%%d\\\\\\\\e/tarnwick\" %u\n"),
              std::string::npos)
        << utils::help::scheme_desktop_entry("/opt/a\"b$c%d\\e/tarnwick");
}

TEST_F(UrlSchemeTest, WithoutTheDesktopToolsTheEntryAloneIsWritten) {
    tools_missing_ = true;
    utils::help::set_executable_override("/opt/tarnwick");
    EXPECT_TRUE(utils::help::register_url_scheme());
    EXPECT_TRUE(fs::exists(entry()));
}

TEST_F(UrlSchemeTest, AnUnwritableDirectoryFailsTheJobWithOneSetupRecordAndRunsNoTool) {
    { std::ofstream(apps()) << "a file where the directory belongs"; }
    utils::help::set_executable_override("/opt/tarnwick");
    auto st = utils::help::register_url_scheme();
    ASSERT_FALSE(st);
    tw_test::LogCapture log;
    app_lib::resolve::register_scheme_job();
    EXPECT_EQ(log.count("[Setup] [[Setup]] " + st.error().message()), 1u) << log.text();
    EXPECT_TRUE(commands().empty());
}

}  // namespace
