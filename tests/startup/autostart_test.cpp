// Start-up registration as an XDG autostart entry.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/plugins/autostart.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class Autostart : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (home.root() / "config").c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
    tw_test::TempAppHome home;
};

TEST_F(Autostart, EnableWritesAnEntryThatRunsTheExecutableAsOneArgument) {
    struct Case {
        std::string exe;
        std::string exec_line;
    };
    for (const auto& c : std::vector<Case>{
             {"/opt/tarnwick/tarnwick", R"(Exec="/opt/tarnwick/tarnwick")"},
             {"/opt/my apps/tar$nwick", R"(Exec="/opt/my apps/tar\\$nwick")"},
             {"/opt/a\"b/100%", R"(Exec="/opt/a\\"b/100%%")"},
             {"/opt/back\\slash", R"(Exec="/opt/back\\\\slash")"},
         }) {
        shell::plugins::AutostartPlugin plugin("org.tarnwick.test", c.exe);
        EXPECT_EQ(plugin.entry_path(),
                  home.root() / "config" / "autostart" / "org.tarnwick.test.desktop");
        ASSERT_TRUE(plugin.enable()) << c.exe;
        EXPECT_TRUE(plugin.is_enabled());
        const std::string text = tw_test::read_file(plugin.entry_path());
        EXPECT_NE(text.find("\n" + c.exec_line + "\n"), std::string::npos) << text;
        EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    }
    shell::plugins::AutostartPlugin plugin("org.tarnwick.test", "/x");
    ASSERT_TRUE(plugin.disable());
    EXPECT_FALSE(plugin.is_enabled());
    EXPECT_TRUE(plugin.disable()) << "nothing to remove is no failure";
}

TEST_F(Autostart, AnUnwritableConfigDirectoryFailsEnable) {
    fs::create_directories(home.root() / "config");
    tw_test::write_file(home.root() / "config" / "autostart", "a file where the directory goes");
    shell::plugins::AutostartPlugin plugin("org.tarnwick.test", "/x");
    EXPECT_FALSE(plugin.enable());
    EXPECT_FALSE(plugin.is_enabled());
}

}  // namespace
