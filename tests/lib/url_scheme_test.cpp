#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "lib/resolve/jobs.hpp"
#include "shell/app.hpp"
#include "support/log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "utils/desktop_entry.hpp"
#include "utils/help_scheme.hpp"

namespace {

namespace fs = std::filesystem;
using tw_test::read_file;

constexpr std::uint8_t kIcon[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

// desktop-file-validate's verdict on `text`: its output, empty when clean.
std::string validate(const tw_test::ScratchDir& dir, const std::string& text) {
    const fs::path file = dir.path() / "check.desktop";
    { std::ofstream(file) << text; }
    std::string out;
    FILE* p = ::popen(
        ("desktop-file-validate '" + file.string() + "' 2>&1; echo \"exit $?\"").c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out == "exit 0\n" ? "" : out;
}

class UrlSchemeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
        env_.run = [this](const std::vector<std::string>& argv) -> base::Result<int> {
            std::lock_guard lock(mutex_);
            commands_.push_back(argv);
            if (tools_missing_) return base::fail("No such file or directory");
            return 0;
        };
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    fs::path apps() const { return data_.path() / "applications"; }
    fs::path icon() const {
        return data_.path() /
               "icons/hicolor/64x64/apps/org.tarnwick.desktop.tarnwickproxymanager.png";
    }
    base::Status register_scheme() { return utils::help::register_url_scheme(kIcon, env_); }
    fs::path entry() const { return apps() / "tarnwick.desktop"; }
    std::vector<std::vector<std::string>> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }

    tw_test::ScratchDir data_;
    utils::help::SchemeEnv env_;
    std::optional<std::string> saved_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> commands_;
    bool tools_missing_ = false;
};

TEST_F(UrlSchemeTest, TheEntryNamesTheExecutableAndItsIconForBothSchemesAndFollowsAMove) {
    env_.executable = "/opt/My Apps/tarnwick";
    fs::create_directories(apps());
    { std::ofstream(apps() / "other.desktop") << "kept"; }
    // An earlier version's entry for the same schemes goes.
    { std::ofstream(apps() / "tarnwick-url-scheme.desktop") << "[Desktop Entry]\n"; }
    ASSERT_TRUE(register_scheme());
    EXPECT_EQ(read_file(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tarnwick\n"
              "Comment=Tarnwick URL Scheme Protocol\n"
              "Icon=org.tarnwick.desktop.tarnwickproxymanager\n"
              "Exec=\"/opt/My Apps/tarnwick\" %u\n"
              "MimeType=x-scheme-handler/ruruv;x-scheme-handler/tarnwick;\n"
              "NoDisplay=true\n"
              "StartupWMClass=tarnwick\n"
              "Terminal=false\n");
    EXPECT_EQ(read_file(icon()), std::string(std::begin(kIcon), std::end(kIcon)));
    EXPECT_EQ(commands(), (std::vector<std::vector<std::string>>{
                              {"xdg-mime", "default", "tarnwick.desktop", "x-scheme-handler/ruruv",
                               "x-scheme-handler/tarnwick"},
                              {"update-desktop-database", apps().string()}}));

    // A path without reserved characters stays bare: xdg-open runs the first word as is.
    env_.executable = "/usr/lib/tarnwick/tarnwick";
    ASSERT_TRUE(register_scheme());
    const std::string moved = read_file(entry());
    EXPECT_NE(moved.find("Exec=/usr/lib/tarnwick/tarnwick %u\n"), std::string::npos) << moved;
    EXPECT_EQ(moved.find("My Apps"), std::string::npos) << moved;
    EXPECT_EQ(read_file(apps() / "other.desktop"), "kept");
    // Only the entry itself is left behind, no temporary file.
    EXPECT_EQ(tw_test::list_names(apps()),
              (std::vector<std::string>{"other.desktop", "tarnwick.desktop"}));
}

// A desktop shell shows a window with the icon of the desktop entry named after the window's
// app id, which GTK takes from the program's name.
TEST_F(UrlSchemeTest, TheEntryIsNamedAfterTheAppIdTheWindowsCarry) {
    g_set_prgname("test_lib");
    shell::name_program();
    ASSERT_NE(g_get_prgname(), nullptr);
    const std::string app_id = g_get_prgname();
    EXPECT_NE(app_id, "test_lib");
    env_.executable = "/opt/tarnwick";
    ASSERT_TRUE(register_scheme());
    EXPECT_EQ(tw_test::list_names(apps()), std::vector<std::string>{app_id + ".desktop"});
    EXPECT_EQ(utils::desktop_entry::read_value(read_file(apps() / (app_id + ".desktop")),
                                               "StartupWMClass"),
              app_id);
}

TEST_F(UrlSchemeTest, TheEntryPassesTheDesktopFileCheckWhateverThePathHolds) {
    for (const char* exe :
         {"/usr/bin/tarnwick", "/opt/My Apps/tarnwick", "/opt/a\"b$c%d\\e/tarnwick", "/opt/%u/x"})
        EXPECT_EQ(validate(data_, utils::help::scheme_desktop_entry(exe)), "") << exe;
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
    env_.executable = "/opt/tarnwick";
    EXPECT_TRUE(register_scheme());
    EXPECT_TRUE(fs::exists(entry()));
}

TEST_F(UrlSchemeTest, AnUnwritableDirectoryFailsTheJobWithOneSetupRecordAndRunsNoTool) {
    { std::ofstream(apps()) << "a file where the directory belongs"; }
    env_.executable = "/opt/tarnwick";
    auto st = register_scheme();
    ASSERT_FALSE(st);
    tw_test::LogCapture log;
    app_lib::resolve::register_scheme_job();
    EXPECT_EQ(log.count("[Setup] [[Setup]] " + st.error().message()), 1u) << log.text();
    EXPECT_TRUE(commands().empty());
}

}  // namespace
